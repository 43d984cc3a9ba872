// Where caption messages come from: the local caption bus (a meeting transcribed by the native live
// transcription) or the hosted account service's server-sent events.
import { useEffect, useMemo, useRef } from "react";
import type { TraceFn } from "../../../audio/mute";
import { captionBus, type CaptionBus } from "./bus";

/** A caption message as an event named "caption": its JSON text, and the sequence number on the hosted stream. */
export interface CaptionMessage {
  data: string;
  lastEventId?: string;
}

export interface CaptionStream {
  subscribe(listener: (message: CaptionMessage) => void): () => void;
}

/** The stream over the bus; nothing is delivered while `enabled` is false (tested at each delivery). */
export function useLocalCaptionSource(enabled: boolean, bus: CaptionBus = captionBus): CaptionStream {
  const on = useRef(enabled);
  on.current = enabled;
  return useMemo(() => ({ subscribe: (listener) => bus.subscribe((data) => on.current && listener({ data })) }), [bus]);
}

export const CAPTION_RETRY_LIMIT = 5;
const retryDelay = (failedInARow: number) => Math.min(1_000 * 2 ** failedInARow, 15_000);
const openEventSource = (address: string) => new EventSource(address);
const sequenceOf = (lastEventId: string) => (/^\d{1,15}$/.test(lastEventId) ? Number(lastEventId) : null);

/**
 * The server-sent events client of the hosted stream: one connection for the meeting's life. A
 * connection that drops while open reconnects by itself and asks to resume after the last caption
 * it saw (Last-Event-ID). One that is closed for good is reopened after 1, 2, 4, 8 and 15 s and given
 * up when the fifth reopening in a row fails too; a fresh connection cannot name where it left off,
 * so captions it is sent again (by their sequence number) are not handed on twice.
 */
export function useCaptionEventSource(url: string | null, enabled: boolean, trace: TraceFn, open: (url: string) => EventSource = openEventSource): CaptionStream {
  const listeners = useRef(new Set<(message: CaptionMessage) => void>());
  const traceRef = useRef(trace);
  traceRef.current = trace;
  // Read at each (re)opening: a new opener on a later render is no reason to reconnect.
  const openRef = useRef(open);
  openRef.current = open;
  useEffect(() => {
    if (!enabled || url === null) return;
    let source: EventSource | undefined;
    let retry: ReturnType<typeof setTimeout> | undefined;
    let disposed = false;
    let inARow = 0;
    let reopenings = 0;
    let lastSeen = 0;
    const onCaption = (event: MessageEvent) => {
      const sequence = sequenceOf(event.lastEventId);
      if (sequence !== null) {
        if (sequence <= lastSeen) return; // sent again after a reopening
        lastSeen = sequence;
      }
      for (const listener of [...listeners.current]) listener({ data: String(event.data), lastEventId: event.lastEventId });
    };
    const connect = () => {
      const current = openRef.current(url);
      source = current;
      current.addEventListener("caption", onCaption as EventListener);
      current.onopen = () => {
        if (reopenings <= CAPTION_RETRY_LIMIT || reopenings % 50 === 0) {
          traceRef.current("captions", inARow > 0 ? { at: "reopen", afterAttempts: inARow } : { at: "open" });
        }
        inARow = 0;
      };
      current.onerror = () => {
        if (current.readyState !== EventSource.CLOSED) return; // it reconnects by itself, from the last id it saw
        current.removeEventListener("caption", onCaption as EventListener);
        source = undefined;
        if (disposed) return;
        if (inARow >= CAPTION_RETRY_LIMIT) {
          traceRef.current("captions", { at: "gave_up", attempts: reopenings });
          return;
        }
        retry = setTimeout(connect, retryDelay(inARow));
        inARow += 1;
        reopenings += 1;
      };
    };
    connect();
    return () => {
      disposed = true;
      clearTimeout(retry);
      source?.removeEventListener("caption", onCaption as EventListener);
      source?.close();
    };
  }, [url, enabled]);
  return useMemo(
    () => ({
      subscribe(listener) {
        listeners.current.add(listener);
        return () => void listeners.current.delete(listener);
      },
    }),
    [],
  );
}

/**
 * The hosted-account binding as the caption source sees it: its mode, the stream's address (null
 * while incomplete) and the note of each hosted message's sequence number.
 */
export interface CaptionBinding {
  mode: "cloud" | "account";
  streamUrl: string | null;
  noteCaptionId(lastEventId: string | undefined, isEnd: boolean): void;
}

const isEventEnd = (data: string) => {
  try {
    return (JSON.parse(data) as { type?: unknown } | null)?.type === "event_end";
  } catch {
    return false;
  }
};

/** The hosted stream while the binding is in "account" mode, else the local bus. */
export function useCaptionSource(enabled: boolean, trace: TraceFn, binding: CaptionBinding | null): CaptionStream {
  const hosted = binding?.mode === "account";
  const local = useLocalCaptionSource(enabled && !hosted);
  const remote = useCaptionEventSource(hosted ? binding.streamUrl : null, enabled && hosted, trace);
  const bindingRef = useRef(binding);
  bindingRef.current = binding;
  useEffect(() => {
    if (!hosted) return;
    return remote.subscribe(({ data, lastEventId }) => bindingRef.current?.noteCaptionId(lastEventId, isEventEnd(data)));
  }, [hosted, remote]);
  return hosted ? remote : local;
}
