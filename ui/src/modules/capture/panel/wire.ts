// What the main window and the side panel say to each other: the meeting snapshot, the picture
// message with its acknowledgement and delivery report, and the snapshot sender's pacing.
import type { Leg } from "../../../audio/meetingSound";
import { base64Length, decodeBase64, decodeBase64Ascii, writeBase64 } from "../base64";
import type { CaptionEntry, CaptionPhase, CaptionSource } from "../captions/state";
import type { LegStatus, SessionState } from "../meetingSession";
import type { WriteTrouble } from "../../../folder/held";
import type { Saving } from "../session/saving";
import type { VisualEntry } from "../visuals/types";

export const SNAPSHOT_THROTTLE_MS = 250;
export const SNAPSHOT_HEARTBEAT_MS = 5_000;
export const PANEL_STALE_MS = 10_000;
export const ACK_WAIT_MS = 10_000;
export const LATE_ACKS_KEPT = 16;
/** The largest picture the panel sends: 64 MiB. */
export const PANEL_IMAGE_MAX_BYTES = 67_108_864;
/** Its Base64 length. */
export const PANEL_IMAGE_MAX_WIRE = base64Length(PANEL_IMAGE_MAX_BYTES);

export const TAIL_ENTRIES = 60;
export const NOTES_KEPT = 100;
export const VISUALS_KEPT = 3;

export type PanelPhase = "idle" | "starting" | "live" | "reconnecting" | "interrupted" | "finalizing" | "ended";

export interface PanelCaption {
  kind: "source" | "translation";
  text: string;
  ts: number;
  lang?: string;
  speaker?: Leg;
}

export interface PanelVisual {
  id: string;
  file: string;
  at: string;
  source: VisualEntry["source"];
  status: VisualEntry["status"];
  text?: string;
  failure?: VisualEntry["failure"];
  kind?: "screenshot";
}

export interface PanelSnapshot {
  v: 1;
  origin: string;
  phase: PanelPhase;
  legStatus: LegStatus;
  degradedLegs: { you: boolean; them: boolean; unattributed: boolean };
  micMuted: boolean;
  /** Each side whose sound is not arriving. */
  silent: Record<Leg, boolean>;
  dual: boolean;
  startedAt: string | null;
  name: string;
  eventId: string | null;
  interim: { text: string; speaker?: Leg } | null;
  tail: PanelCaption[];
  notes: { id: string; at: string; text: string }[];
  visuals: PanelVisual[];
  visualsTotal: number;
  imagesOpen: boolean;
  screenshotsRead: true;
  /** The meeting's files that wait for the disk, and why; null while nothing waits. */
  waiting: { files: string[]; trouble: WriteTrouble } | null;
  seq: number;
  sentAt: number;
}

/** The snapshot as built; the sender adds `seq` and `sentAt`. */
export type SnapshotBody = Omit<PanelSnapshot, "seq" | "sentAt">;

export function panelPhase(state: SessionState, wentLive: boolean, captions: CaptionPhase): PanelPhase {
  if (state !== "disconnected") return state === "connecting" || !wentLive ? "starting" : state;
  return captions === "finalizing" || captions === "ended" ? captions : "idle";
}

export interface SnapshotInput {
  state: SessionState;
  wentLive: boolean;
  captionPhase: CaptionPhase;
  legStatus: LegStatus;
  degradedLegs: { you: boolean; them: boolean; unattributed: boolean };
  micMuted: boolean;
  silent: Record<Leg, boolean>;
  dual: boolean;
  startedAt: Date | null;
  title: string;
  eventId: string | null;
  current: CaptionSource;
  history: readonly CaptionEntry[];
  notes: readonly { id: string; at: Date; text: string }[];
  visuals: readonly VisualEntry[];
  captionsEnded: boolean;
  saving: Saving;
}

export function buildPanelSnapshot(input: SnapshotInput, origin: string): SnapshotBody {
  const { current } = input;
  return {
    v: 1,
    origin,
    phase: panelPhase(input.state, input.wentLive, input.captionPhase),
    legStatus: input.legStatus,
    degradedLegs: input.degradedLegs,
    micMuted: input.micMuted,
    silent: input.silent,
    dual: input.dual,
    startedAt: input.startedAt?.toISOString() ?? null,
    // An untitled meeting has no name here: the panel shows it as the main window does.
    name: input.title.trim(),
    eventId: input.eventId,
    interim: !current.isFinal && current.text.trim() ? { text: current.text, ...(current.speaker ? { speaker: current.speaker } : {}) } : null,
    tail: input.history.slice(-TAIL_ENTRIES).map((entry) => ({
      kind: entry.kind,
      text: entry.text,
      ts: entry.ts,
      ...(entry.kind === "translation" ? { lang: entry.lang } : {}),
      ...(entry.kind === "source" && entry.speaker ? { speaker: entry.speaker } : {}),
    })),
    notes: input.notes.slice(-NOTES_KEPT).map((note) => ({ id: note.id, at: note.at.toISOString(), text: note.text })),
    visuals: input.visuals.slice(-VISUALS_KEPT).map((entry) => ({
      id: entry.id,
      file: entry.file,
      at: entry.takenAt.toISOString(),
      source: entry.source,
      status: entry.status,
      ...(entry.text !== undefined ? { text: entry.text } : {}),
      ...(entry.failure ? { failure: entry.failure } : {}),
      ...(entry.kind ? { kind: entry.kind } : {}),
    })),
    visualsTotal: input.visuals.length,
    imagesOpen: input.state !== "disconnected" && input.wentLive && !input.captionsEnded,
    screenshotsRead: true,
    waiting: input.saving.trouble && input.saving.waiting.length > 0 ? { files: input.saving.waiting, trouble: input.saving.trouble } : null,
  };
}

export interface SnapshotEmitter {
  push(snapshot: SnapshotBody): void;
  flush(): void;
  dispose(): void;
}

/** At most one sending per 250 ms with the latest snapshot, and a heartbeat 5 s after each sending. */
export function createSnapshotEmitter(send: (snapshot: PanelSnapshot) => void, now: () => number = Date.now): SnapshotEmitter {
  let latest: SnapshotBody | undefined;
  let seq = 0;
  let throttle: ReturnType<typeof setTimeout> | undefined;
  let heartbeat: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;
  const sendLatest = () => {
    throttle = undefined;
    if (!latest || disposed) return;
    seq += 1;
    send({ ...latest, seq, sentAt: now() });
    clearTimeout(heartbeat);
    heartbeat = setTimeout(sendLatest, SNAPSHOT_HEARTBEAT_MS);
  };
  return {
    push(snapshot) {
      if (disposed) return;
      latest = snapshot;
      throttle ??= setTimeout(sendLatest, SNAPSHOT_THROTTLE_MS);
    },
    flush() {
      if (disposed) return;
      clearTimeout(throttle);
      sendLatest();
    },
    dispose() {
      disposed = true;
      clearTimeout(throttle);
      clearTimeout(heartbeat);
    },
  };
}

// --- Pictures from the panel -----------------------------------------------------------------

export type PanelImageSource = "paste" | "file";

export interface PanelImageWire {
  v: 1;
  id: string;
  mime: string;
  source: PanelImageSource;
  size: number;
  data: string;
}

/**
 * The PanelImageWire message as its JSON text, the very text JSON.stringify would give, with the
 * Base64 written straight into it: the picture's text form never exists as a string of its own.
 * `wire` is the length of `data`.
 */
export function encodePanelImage(id: string, bytes: Uint8Array, mime: string, source: PanelImageSource): { json: Uint8Array; wire: number } {
  const fields: Omit<PanelImageWire, "data"> = { v: 1, id, mime, source, size: bytes.length };
  const head = new TextEncoder().encode(`${JSON.stringify(fields).slice(0, -1)},"data":"`);
  const wire = base64Length(bytes.length);
  const json = new Uint8Array(head.length + wire + 2);
  json.set(head);
  writeBase64(bytes, json, head.length);
  json.set([0x22, 0x7d], head.length + wire); // the closing `"}`
  return { json, wire };
}

export type PanelImageRejection = "shape" | "too_large" | "corrupt";

export type ReadPanelImage =
  | { ok: true; id: string; mime: string; source: PanelImageSource; bytes: Uint8Array; wire: number }
  | { ok: false; reason: PanelImageRejection; id: string | null; size: number | null; wire: number | null };

/** A picture's Base64 text: its length, and its bytes when it is valid. */
interface Base64Text {
  length: number;
  decode(): Uint8Array | undefined;
}

export function readPanelImage(payload: unknown): ReadPanelImage {
  const message = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  const data = typeof message.data === "string" ? message.data : null;
  return checkPanelImage(message, data === null ? null : { length: data.length, decode: () => decodeBase64(data) });
}

/**
 * readPanelImage over the message's JSON text: the top-level `data` string is decoded straight
 * from the bytes and the rest parsed as JSON, so the picture never becomes a string. A text whose
 * `data` is not a plain string (escapes, another type) is parsed whole.
 */
export function readPanelImageJson(json: Uint8Array): ReadPanelImage {
  const span = dataSpan(json);
  const utf8 = new TextDecoder();
  try {
    if (!span) return readPanelImage(JSON.parse(utf8.decode(json)));
    const rest = `${utf8.decode(json.subarray(0, span.start))}${utf8.decode(json.subarray(span.end))}`;
    const message = JSON.parse(rest) as unknown;
    const data = json.subarray(span.start, span.end);
    if (typeof message !== "object" || message === null || (message as Record<string, unknown>).data !== "") return readPanelImage(message);
    return checkPanelImage(message as Record<string, unknown>, { length: data.length, decode: () => decodeBase64Ascii(data) });
  } catch {
    return readPanelImage(undefined);
  }
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;

/** The index of the quote that closes the JSON string opened at `open`, or -1. */
function stringEnd(json: Uint8Array, open: number): number {
  for (let from = open + 1; ; ) {
    const quote = json.indexOf(QUOTE, from);
    if (quote < 0) return -1;
    let escapes = 0;
    while (json[quote - 1 - escapes] === BACKSLASH) escapes++;
    if (escapes % 2 === 0) return quote;
    from = quote + 1;
  }
}

/**
 * Where the characters of the last top-level "data" value lie (the one JSON.parse keeps), when
 * that value is a string without escapes.
 */
function dataSpan(json: Uint8Array): { start: number; end: number } | undefined {
  const isSpace = (c: number) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;
  const skipSpace = (i: number) => {
    while (isSpace(json[i])) i++;
    return i;
  };
  const isData = (open: number, close: number) =>
    close - open === 5 && json[open + 1] === 0x64 && json[open + 2] === 0x61 && json[open + 3] === 0x74 && json[open + 4] === 0x61;
  let span: { start: number; end: number } | undefined;
  let depth = 0;
  for (let i = 0; i < json.length; i++) {
    const c = json[i];
    if (c === 0x7b || c === 0x5b) depth++;
    else if (c === 0x7d || c === 0x5d) depth--;
    else if (c === QUOTE) {
      const close = stringEnd(json, i);
      if (close < 0) return undefined;
      const colon = skipSpace(close + 1);
      if (depth === 1 && json[colon] === 0x3a && isData(i, close)) {
        const value = skipSpace(colon + 1);
        const end = json[value] === QUOTE ? stringEnd(json, value) : -1;
        span = end >= 0 && !json.subarray(value + 1, end).includes(BACKSLASH) ? { start: value + 1, end } : undefined;
      }
      i = close;
    }
  }
  return span;
}

function checkPanelImage(message: Record<string, unknown>, data: Base64Text | null): ReadPanelImage {
  const id = typeof message.id === "string" ? message.id : null;
  const size = typeof message.size === "number" ? message.size : null;
  const wire = data?.length ?? null;
  const refuse = (reason: PanelImageRejection): ReadPanelImage => ({ ok: false, reason, id, size, wire });
  if (message.v !== 1 || id === null || size === null || data === null || typeof message.mime !== "string" || (message.source !== "paste" && message.source !== "file")) {
    return refuse("shape");
  }
  if (size > PANEL_IMAGE_MAX_BYTES || data.length > PANEL_IMAGE_MAX_WIRE) return refuse("too_large");
  // The length is known from the text before a byte is decoded: a mismatch never allocates.
  if (base64Length(size) !== data.length) return refuse("corrupt");
  const bytes = data.decode();
  if (!bytes || bytes.length !== size) return refuse("corrupt");
  return { ok: true, id, mime: message.mime, source: message.source, bytes, wire: data.length };
}

export type PanelAckReason = "too_large" | "malformed" | "refused";

export interface PanelAck {
  id: string;
  ok: boolean;
  reason?: PanelAckReason;
}

export const DELIVERY_OUTCOMES = ["acked", "refused", "acked_late", "no_ack", "emit_failed", "too_large"] as const;
export type DeliveryOutcome = (typeof DELIVERY_OUTCOMES)[number];

export interface DeliveryReport {
  id: string;
  size: number;
  wire: number;
  encodeMs: number;
  emitMs: number;
  outcome: DeliveryOutcome;
  roundTripMs?: number;
  error?: string;
}

export const REPORT_ERROR_CHARS = 200;

export function readVisualReport(payload: unknown): DeliveryReport | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const p = payload as Record<string, unknown>;
  const numbers = ["size", "wire", "encodeMs", "emitMs"] as const;
  if (typeof p.id !== "string" || !DELIVERY_OUTCOMES.includes(p.outcome as DeliveryOutcome) || numbers.some((k) => typeof p[k] !== "number")) return undefined;
  return {
    id: p.id,
    size: p.size as number,
    wire: p.wire as number,
    encodeMs: p.encodeMs as number,
    emitMs: p.emitMs as number,
    outcome: p.outcome as DeliveryOutcome,
    ...(typeof p.roundTripMs === "number" ? { roundTripMs: p.roundTripMs } : {}),
    ...(typeof p.error === "string" ? { error: p.error.slice(0, REPORT_ERROR_CHARS) } : {}),
  };
}
