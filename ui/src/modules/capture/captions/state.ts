// The caption reducer: one caption message (its JSON text) at a time into the meeting's CaptionState.
import type { Leg } from "../../../audio/meetingSound";

export const HISTORY_LIMIT = 500;

export type CaptionPhase = "live" | "finalizing" | "ended";

export interface CaptionSource {
  text: string;
  isFinal: boolean;
  id?: number;
  ts?: number;
  speaker?: Leg;
}

export type CaptionEntry =
  | { kind: "source"; text: string; ts: number; id?: number; speaker?: Leg }
  | { kind: "translation"; text: string; ts: number; lang: string; sourceIds?: number[] };

export interface CaptionState {
  source: CaptionSource;
  translations: Record<string, string>;
  history: CaptionEntry[];
  summaries: { lang: string; text: string }[];
  finalsCount: number;
  translationFrames: number;
  phase: CaptionPhase;
  endReason: string | null;
  sttDegraded: boolean;
  sttDegradedLegs: { you: boolean; them: boolean; unattributed: boolean };
  sttDegradedEpisodes: number;
  orphanInterimDrops: number;
}

/** The state with what the reducer remembers beside it. */
export interface CaptionModel {
  state: CaptionState;
  seenIds: ReadonlySet<number>;
  lastFinal: string;
  lastTranslation: Readonly<Record<string, string>>;
}

export const INITIAL_CAPTIONS: CaptionState = {
  source: { text: "", isFinal: false },
  translations: {},
  history: [],
  summaries: [],
  finalsCount: 0,
  translationFrames: 0,
  phase: "live",
  endReason: null,
  sttDegraded: false,
  sttDegradedLegs: { you: false, them: false, unattributed: false },
  sttDegradedEpisodes: 0,
  orphanInterimDrops: 0,
};

export const initialCaptionModel = (): CaptionModel => ({ state: INITIAL_CAPTIONS, seenIds: new Set(), lastFinal: "", lastTranslation: {} });

/** null and "stt_lost" as they are; any other reason is "other". */
export const endReasonLabel = (reason: string | null) => (reason === null || reason === "stt_lost" ? reason : "other");

const legOf = (value: unknown): Leg | undefined => (value === "you" || value === "them" ? value : undefined);
const appendHistory = (history: CaptionEntry[], entry: CaptionEntry) => [...history, entry].slice(-HISTORY_LIMIT);

export function applyCaption(model: CaptionModel, data: string, keepTranslations: boolean, now: number): CaptionModel {
  let message: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(data);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return model;
    message = parsed as Record<string, unknown>;
  } catch {
    return model;
  }
  const state = model.state;
  switch (message.type) {
    case "transcript":
      return transcript(model, message, now);
    case "translated":
      return translated(model, message, keepTranslations, now);
    case "stream_ended":
      return { ...model, state: { ...state, phase: "finalizing" } };
    case "summary":
      if (typeof message.lang !== "string" || typeof message.text !== "string") return model;
      return { ...model, state: { ...state, summaries: [...state.summaries, { lang: message.lang, text: message.text }] } };
    case "event_end":
      return { ...model, state: { ...state, phase: "ended", endReason: typeof message.reason === "string" ? message.reason : null } };
    case "stt_degraded":
    case "stt_recovered":
      return degraded(model, legOf(message.speaker), message.type === "stt_degraded");
    default:
      return model;
  }
}

function transcript(model: CaptionModel, message: Record<string, unknown>, now: number): CaptionModel {
  const state = model.state;
  const text = typeof message.text === "string" ? message.text : "";
  const isFinal = message.isFinal === true;
  const id = typeof message.id === "number" ? message.id : undefined;
  const ts = typeof message.ts === "number" ? message.ts : undefined;
  const speaker = legOf(message.speaker);
  const trimmed = text.trim();
  let next = model;
  let entry: CaptionEntry | undefined;
  if (isFinal) {
    const isNew = id !== undefined ? !model.seenIds.has(id) : trimmed !== "" && trimmed !== model.lastFinal;
    if (isNew && trimmed !== "") {
      next = { ...model, seenIds: id !== undefined ? new Set(model.seenIds).add(id) : model.seenIds, lastFinal: trimmed };
      entry = { kind: "source", text, ts: ts ?? now, ...(id !== undefined ? { id } : {}), ...(speaker ? { speaker } : {}) };
    }
  }
  const previous = state.source;
  const orphan = !previous.isFinal && !isFinal && previous.speaker === speaker && trimmed.length < previous.text.trim().length / 2;
  return {
    ...next,
    state: {
      ...state,
      source: { text, isFinal, id, ts, speaker },
      history: entry ? appendHistory(state.history, entry) : state.history,
      finalsCount: state.finalsCount + (entry ? 1 : 0),
      orphanInterimDrops: state.orphanInterimDrops + (orphan ? 1 : 0),
    },
  };
}

function translated(model: CaptionModel, message: Record<string, unknown>, keep: boolean, now: number): CaptionModel {
  const state = model.state;
  const lang = typeof message.lang === "string" ? message.lang : "";
  const trimmed = (typeof message.text === "string" ? message.text : "").trim();
  let next = model;
  let entry: CaptionEntry | undefined;
  if (keep && trimmed !== "" && trimmed !== model.lastTranslation[lang]) {
    next = { ...model, lastTranslation: { ...model.lastTranslation, [lang]: trimmed } };
    const ids = Array.isArray(message.source_ids) ? message.source_ids.filter((n): n is number => typeof n === "number") : [];
    entry = { kind: "translation", text: trimmed, ts: now, lang, ...(ids.length > 0 ? { sourceIds: ids } : {}) };
  }
  return {
    ...next,
    state: {
      ...state,
      translationFrames: state.translationFrames + 1,
      translations: keep ? { ...state.translations, [lang]: trimmed } : state.translations,
      history: entry ? appendHistory(state.history, entry) : state.history,
    },
  };
}

function degraded(model: CaptionModel, speaker: Leg | undefined, flag: boolean): CaptionModel {
  const state = model.state;
  const key = speaker ?? "unattributed";
  if (state.sttDegradedLegs[key] === flag) return model;
  const legs = { ...state.sttDegradedLegs, [key]: flag };
  const sttDegraded = legs.you || legs.them || legs.unattributed;
  return {
    ...model,
    state: {
      ...state,
      sttDegradedLegs: legs,
      sttDegraded,
      sttDegradedEpisodes: state.sttDegradedEpisodes + (sttDegraded && !state.sttDegraded ? 1 : 0),
    },
  };
}
