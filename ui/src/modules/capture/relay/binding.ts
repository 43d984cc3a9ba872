// The main window's one binding of a meeting to the hosted account service: the server and key of
// the account, the meeting's event and caption access, and what the caption stream's sequence
// numbers say about whether every caption arrived. Replaced whole on each change.
import type { StreamHealth } from "../captions/hostedStream";
import { secureServer } from "./http";

export interface AccountBinding {
  mode: "cloud" | "account";
  server: string | null;
  /** Never written to a file, a log or an address. */
  key: string | null;
  eventId: string | null;
  access: string | null;
  lastId: number | null;
  /** A caption was missed, or came without a usable sequence number. */
  incomplete: boolean;
  /** "event_end" came as the very next number after the last caption. */
  cleanEnd: boolean;
  /** How the caption stream is doing; null before it first connected. */
  stream: StreamHealth | null;
}

export const CLOUD_BINDING: AccountBinding = { mode: "cloud", server: null, key: null, eventId: null, access: null, lastId: null, incomplete: false, cleanEnd: false, stream: null };

export interface AccountBindingStore {
  getAccountBinding(): AccountBinding;
  /** The listener is called after each change; answers the unsubscribe. */
  subscribeAccountBinding(listener: (binding: AccountBinding) => void): () => void;
  /** Back to "cloud" (before a company-AI meeting). */
  resetAccountBinding(): void;
  bindAccount(account: { server: string; key: string }): void;
  /** A null argument keeps the value known; nothing changes outside "account" mode or when both stay. */
  setBindingEvent(eventId: string | null, access: string | null): void;
  /** One hosted caption's sequence number (its last event id) and whether it is the "event_end". */
  noteCaptionId(lastEventId: string | undefined, isEnd: boolean): void;
  noteStreamHealth(health: StreamHealth): void;
  forgetAccountKey(): void;
}

const SEQUENCE = /^\d{1,15}$/;

export function createAccountBinding(): AccountBindingStore {
  let binding = CLOUD_BINDING;
  const listeners = new Set<(binding: AccountBinding) => void>();
  const replace = (next: AccountBinding) => {
    binding = next;
    for (const listener of [...listeners]) listener(next);
  };
  return {
    getAccountBinding: () => binding,
    subscribeAccountBinding(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    resetAccountBinding: () => replace(CLOUD_BINDING),
    bindAccount: ({ server, key }) => replace({ ...CLOUD_BINDING, mode: "account", server, key }),
    setBindingEvent(eventId, access) {
      if (binding.mode !== "account") return;
      const next = { eventId: eventId ?? binding.eventId, access: access ?? binding.access };
      if (next.eventId === binding.eventId && next.access === binding.access) return;
      replace({ ...binding, ...next });
    },
    noteCaptionId(lastEventId, isEnd) {
      if (binding.mode !== "account") return;
      if (lastEventId === undefined || !SEQUENCE.test(lastEventId)) {
        if (!isEnd && !binding.incomplete) replace({ ...binding, incomplete: true });
        return;
      }
      const n = Number(lastEventId);
      const last = binding.lastId ?? 0;
      if (n <= last) return;
      replace({ ...binding, lastId: n, incomplete: binding.incomplete || n > last + 1, cleanEnd: binding.cleanEnd || (isEnd && n === last + 1) });
    },
    noteStreamHealth(stream) {
      if (binding.mode === "account" && stream !== binding.stream) replace({ ...binding, stream });
    },
    forgetAccountKey: () => replace({ ...binding, key: null }),
  };
}

/** The main window's binding. */
export const accountBinding = createAccountBinding();

/**
 * The caption stream's address, or null until the binding knows server, event and access (and for
 * a plain-text server other than this computer, which would carry the access in clear).
 */
export function captionStreamUrl(of: AccountBinding): string | null {
  if (of.mode !== "account" || !of.server || !of.eventId || !of.access || !secureServer(of.server)) return null;
  return `${of.server.replace(/\/+$/, "")}/api/events/${encodeURIComponent(of.eventId)}/stream?access=${encodeURIComponent(of.access)}`;
}
