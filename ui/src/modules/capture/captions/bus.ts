// The caption bus of the main window: turns the native live transcription's "ai:live" events into
// caption messages, and keeps the ones a late subscriber needs (finals, side changes, the end) in a
// replay log, so finals spoken before the meeting has its event id still reach the captions.
import { localClock } from "../../../folder/names";
import type { Leg } from "../../../audio/meetingSound";

export type LiveKind = "interim" | "final" | "degraded" | "recovered" | "closed";

export interface LiveEvent {
  leg: Leg;
  kind: LiveKind;
  text: string;
}

/** One final line as `ai_summarize` takes it. */
export interface SummaryLine {
  ts: string;
  text: string;
  speaker?: Leg;
}

export type CaptionListener = (text: string) => void;

export interface CaptionBus {
  /** A new meeting: a new generation, ids from 1, nothing to replay. Subscribers stay. */
  reset(dual: boolean): void;
  push(event: LiveEvent): void;
  streamEnded(): void;
  summary(lang: string, text: string): void;
  eventEnd(): void;
  generation(): number;
  /** A copy of this meeting's final lines. */
  finals(): SummaryLine[];
  /** Replays the kept messages to the listener, then adds it. */
  subscribe(listener: CaptionListener): () => void;
}

export function createCaptionBus(now: () => number = Date.now): CaptionBus {
  const listeners = new Set<{ listener: CaptionListener }>();
  let dual = false;
  let generation = 0;
  let nextId = 1;
  let replay: string[] = [];
  let finals: SummaryLine[] = [];

  const emit = (message: Record<string, unknown>, kept: boolean) => {
    const text = JSON.stringify(message);
    if (kept) replay.push(text);
    for (const entry of [...listeners]) entry.listener(text);
  };

  return {
    reset(isDual) {
      generation += 1;
      dual = isDual;
      nextId = 1;
      replay = [];
      finals = [];
    },
    push(event) {
      const speaker = dual ? { speaker: event.leg } : {};
      switch (event.kind) {
        case "interim":
          return emit({ type: "transcript", text: event.text, isFinal: false, ...speaker }, false);
        case "final": {
          const trimmed = event.text.trim();
          if (!trimmed) return;
          const time = now();
          emit({ type: "transcript", text: event.text, isFinal: true, id: nextId++, ts: time, ...speaker }, true);
          finals.push({ ts: localClock(new Date(time)), text: trimmed, ...speaker });
          return;
        }
        case "degraded":
          return emit({ type: "stt_degraded", speaker: event.leg }, true);
        case "recovered":
          return emit({ type: "stt_recovered", speaker: event.leg }, true);
        case "closed":
          return;
      }
    },
    streamEnded: () => emit({ type: "stream_ended" }, true),
    summary: (lang, text) => emit({ type: "summary", lang, text }, true),
    eventEnd: () => emit({ type: "event_end" }, true),
    generation: () => generation,
    finals: () => finals.map((line) => ({ ...line })),
    subscribe(listener) {
      for (const text of replay) listener(text);
      const entry = { listener };
      listeners.add(entry);
      return () => void listeners.delete(entry);
    },
  };
}

/** The main window's one bus. */
export const captionBus = createCaptionBus();
