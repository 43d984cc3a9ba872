// Where caption messages come from: the local caption bus (a meeting transcribed by the native live
// transcription) or the hosted account service's server-sent events (hostedStream.ts).
import { useEffect, useMemo, useRef } from "react";
import type { TraceFn } from "../../../audio/mute";
import { captionBus, type CaptionBus } from "./bus";
import { followCaptionStream, type StreamHealth } from "./hostedStream";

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

const sequenceOf = (lastEventId: string) => (/^\d{1,15}$/.test(lastEventId) ? Number(lastEventId) : null);

/**
 * The hosted stream's client: one stream for the meeting's life (followCaptionStream), whose
 * "caption" events are handed on, each once by its sequence number, and whose health is reported.
 */
export function useCaptionEventSource(
  url: string | null,
  enabled: boolean,
  trace: TraceFn,
  onHealth: (health: StreamHealth) => void = () => undefined,
  get?: typeof fetch,
): CaptionStream {
  const listeners = useRef(new Set<(message: CaptionMessage) => void>());
  // Read when used: new functions on a later render are no reason to reconnect.
  const latest = useRef({ trace, onHealth, get });
  latest.current = { trace, onHealth, get };
  useEffect(() => {
    if (!enabled || url === null) return;
    let lastSeen = 0;
    return followCaptionStream({
      url,
      trace: (type, data) => latest.current.trace(type, data),
      onHealth: (health) => latest.current.onHealth(health),
      fetch: (...args) => (latest.current.get ?? fetch)(...args),
      onEvent({ event, data, lastEventId }) {
        if (event !== "caption") return;
        const sequence = sequenceOf(lastEventId);
        if (sequence !== null) {
          if (sequence <= lastSeen) return; // sent again after a reopening
          lastSeen = sequence;
        }
        for (const listener of [...listeners.current]) listener({ data, lastEventId });
      },
    });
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
  noteStreamHealth(health: StreamHealth): void;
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
  const remote = useCaptionEventSource(hosted ? binding.streamUrl : null, enabled && hosted, trace, binding?.noteStreamHealth);
  const bindingRef = useRef(binding);
  bindingRef.current = binding;
  useEffect(() => {
    if (!hosted) return;
    return remote.subscribe(({ data, lastEventId }) => bindingRef.current?.noteCaptionId(lastEventId, isEventEnd(data)));
  }, [hosted, remote]);
  return hosted ? remote : local;
}
