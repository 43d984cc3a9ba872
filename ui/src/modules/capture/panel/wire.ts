// What the main window and the side panel say to each other: the meeting snapshot, the picture
// message with its acknowledgement and delivery report, and the snapshot sender's pacing.
import type { Leg } from "../../../audio/graph";
import { base64Length, decodeBase64, writeBase64 } from "../base64";
import type { CaptionEntry, CaptionPhase, CaptionSource } from "../captions/state";
import type { LegStatus, SessionState } from "../meetingSession";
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
  dual: boolean;
  startedAt: Date | null;
  title: string;
  sessionName: string;
  eventId: string | null;
  current: CaptionSource;
  history: readonly CaptionEntry[];
  notes: readonly { id: string; at: Date; text: string }[];
  visuals: readonly VisualEntry[];
  captionsEnded: boolean;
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
    dual: input.dual,
    startedAt: input.startedAt?.toISOString() ?? null,
    name: input.title.trim() || input.sessionName,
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

export function readPanelImage(payload: unknown): ReadPanelImage {
  const message = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  const id = typeof message.id === "string" ? message.id : null;
  const size = typeof message.size === "number" ? message.size : null;
  const data = typeof message.data === "string" ? message.data : null;
  const wire = data?.length ?? null;
  const refuse = (reason: PanelImageRejection): ReadPanelImage => ({ ok: false, reason, id, size, wire });
  if (message.v !== 1 || id === null || size === null || data === null || typeof message.mime !== "string" || (message.source !== "paste" && message.source !== "file")) {
    return refuse("shape");
  }
  if (size > PANEL_IMAGE_MAX_BYTES || data.length > PANEL_IMAGE_MAX_WIRE) return refuse("too_large");
  // The length is known from the text before a byte is decoded: a mismatch never allocates.
  if (base64Length(size) !== data.length) return refuse("corrupt");
  const bytes = decodeBase64(data);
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
