// The describer of a meeting's pictures: through the hosted account service's `/describe` when the
// meeting runs on a hosted account, else through the native `ai_describe_image`. Both send the
// picture through imageWire first, with the meeting's recent captions as context.
import type { TraceFn } from "../../../audio/mute";
import { languageName } from "../../../text/languages";
import type { HttpOptions, Platform } from "../../../platform/platform";
import { encodeBase64 } from "../base64";
import type { CaptionEntry } from "../captions/state";
import { quietTrace, type Describer, type Description, type ImageMime, type VisualKind } from "../visuals/types";
import { canvasCodec, imageWire, WireImageError, type ImageCodec, type WireImage } from "./imageWire";

export const MAX_BODY_BYTES = 900_000;
export const COMMAND_WAIT_MS = 95_000;
export const TAIL_LINES = 20;
export const TAIL_LINE_CHARS = 500;
export const CONTEXT_CHARS = 200;
export const ANSWER_TEXT_CHARS = 100;

const KEPT_ERRORS = new Set([
  "customer token required", "vision capability required", "vision not configured", "vision credentials missing", "rate limited",
  "invalid mime", "invalid image", "invalid lang", "invalid context", "image too large", "body too large", "vision vendor error",
  "vision timeout", "expected JSON object", "bad content-length", "invalid kind",
]);
const LATCHING = new Set([401, 403, 503]);

export type VisionReason = "encode" | "latched" | "network" | "http" | "bad-response" | "unavailable";

export class VisionError extends Error {
  constructor(
    readonly reason: VisionReason,
    readonly details: { status?: number; error?: string; maxBytes?: number } = {},
  ) {
    super(`vision describe: ${reason}${details.status !== undefined ? ` ${details.status}` : ""}`);
    this.name = "VisionError";
  }
}

/** What the describer needs of the meeting's hosted-account binding. */
export interface DescribeBinding {
  mode: "cloud" | "account";
  server: string | null;
  key: string | null;
  eventId: string | null;
}

/** The main window's one vision latch: the status of a hosted request refused with 401, 403 or 503. */
export class VisionLatch {
  status: number | null = null;
  reset(): void {
    this.status = null;
  }
  /** The meeting runs on a hosted account and the latch is set. */
  latched(binding: DescribeBinding): boolean {
    return binding.mode === "account" && this.status !== null;
  }
}

export interface DescribeContext {
  history: readonly CaptionEntry[];
  name: string;
  topic: string;
}

export interface VisionOps {
  fetch(url: string, options: HttpOptions): Promise<Response>;
  invoke(req: Record<string, unknown>): Promise<unknown>;
  codec: ImageCodec;
}

export function platformVisionOps(platform: Platform): VisionOps {
  return {
    fetch: (url, options) => platform.fetch(url, options),
    invoke: (req) => platform.invoke("ai_describe_image", { req }),
    codec: canvasCodec,
  };
}

export interface DescriberOptions {
  lang: string;
  context: () => DescribeContext;
  onTrace: TraceFn;
  binding: () => DescribeBinding;
  latch: VisionLatch;
  ops: VisionOps;
}

const codePoints = (text: string, limit: number) => Array.from(text).slice(0, limit).join("");

/** The last 20 spoken lines, "SPEAKER: text", each cut to 500 code points. */
export function transcriptTail(history: readonly CaptionEntry[]): string[] {
  const lines: string[] = [];
  for (const entry of history) {
    if (entry.kind !== "source" || !entry.text.trim()) continue;
    const text = entry.text.trim();
    lines.push(codePoints(entry.speaker ? `${entry.speaker.toUpperCase()}: ${text}` : text, TAIL_LINE_CHARS));
  }
  return lines.slice(-TAIL_LINES);
}

/** The code's part before "-", lower-cased, when it is two or three letters; else "en". */
export function wireLanguage(code: string): string {
  const base = code.split("-")[0].toLowerCase();
  return /^[a-z]{2,3}$/.test(base) ? base : "en";
}

function readJson(text: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

const shortText = (value: unknown) => (typeof value === "string" && value !== "" ? value.slice(0, ANSWER_TEXT_CHARS) : undefined);

async function toWire(bytes: Uint8Array, mime: ImageMime, codec: ImageCodec): Promise<WireImage> {
  try {
    return await imageWire(bytes, mime, codec);
  } catch (error) {
    throw new VisionError("encode", error instanceof WireImageError ? { error: error.reason } : {});
  }
}

async function describeViaAccount(options: DescriberOptions, server: string, key: string, path: string, bytes: Uint8Array, mime: ImageMime, takenAt: Date, kind?: VisualKind): Promise<Description> {
  const trace = quietTrace(options.onTrace);
  const base = { takenAt: takenAt.toISOString(), bytes: bytes.length, ...(kind ? { kind } : {}) };
  let sent: Record<string, unknown> = {};
  const fail = (error: VisionError, extra: Record<string, unknown> = {}): never => {
    const { status, error: word, maxBytes } = error.details;
    trace("vision", {
      at: "error", ...base, reason: error.reason, ...sent,
      ...(status !== undefined ? { status } : {}), ...(word !== undefined ? { error: word } : {}), ...(maxBytes !== undefined ? { maxBytes } : {}), ...extra,
    });
    throw error;
  };
  if (options.latch.status !== null) fail(new VisionError("latched", { status: options.latch.status }));
  let wire: WireImage;
  try {
    wire = await toWire(bytes, mime, options.ops.codec);
  } catch (error) {
    return fail(error as VisionError);
  }
  const context = options.context();
  const tail = transcriptTail(context.history);
  const name = context.name.trim();
  const topic = context.topic.trim();
  const body = JSON.stringify({
    mime: wire.mime,
    image: encodeBase64(wire.bytes),
    lang: wireLanguage(options.lang),
    context: { transcriptTail: tail, ...(name ? { name: codePoints(name, CONTEXT_CHARS) } : {}), ...(topic ? { topic: codePoints(topic, CONTEXT_CHARS) } : {}) },
    ...(kind ? { kind } : {}),
  });
  sent = { wireBytes: wire.bytes.length, reencoded: wire.reencoded, tail: tail.length };
  if (new TextEncoder().encode(body).length > MAX_BODY_BYTES) fail(new VisionError("encode", { error: "body-too-large" }));

  const url = new URL(server);
  url.pathname = path;
  url.search = "";
  url.hash = "";
  let response: Response;
  let text: string;
  try {
    response = await options.ops.fetch(url.toString(), { method: "POST", headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" }, body });
    text = await response.text();
  } catch {
    return fail(new VisionError("network"));
  }
  const answer = readJson(text);
  if (response.status < 200 || response.status > 299) {
    const word = typeof answer?.error === "string" ? answer.error.slice(0, ANSWER_TEXT_CHARS) : undefined;
    const latched = LATCHING.has(response.status);
    if (latched) options.latch.status = response.status;
    return fail(
      new VisionError("http", {
        status: response.status,
        ...(word !== undefined && KEPT_ERRORS.has(word) ? { error: word } : {}),
        ...(typeof answer?.maxBytes === "number" ? { maxBytes: answer.maxBytes } : {}),
      }),
      latched ? { latched: true } : {},
    );
  }
  if (typeof answer?.description !== "string") return fail(new VisionError("bad-response", { status: response.status }));
  const model = shortText(answer.model);
  const vendor = shortText(answer.vendor);
  const region = shortText(answer.region);
  trace("vision", {
    at: "ok", ...base, ...sent, status: response.status,
    ...(vendor ? { vendor } : {}), ...(region ? { region } : {}), ...(model ? { model } : {}),
    ...(typeof answer.latencyMs === "number" ? { latencyMs: answer.latencyMs } : {}),
  });
  return { text: answer.description, ...(model ? { model } : {}) };
}

async function describeViaCommand(options: DescriberOptions, bytes: Uint8Array, mime: ImageMime, takenAt: Date, kind?: VisualKind): Promise<Description> {
  const trace = quietTrace(options.onTrace);
  const base = { takenAt: takenAt.toISOString(), bytes: bytes.length };
  let sent: Record<string, unknown> = {};
  const fail = (reason: string): never => {
    trace("vision", { at: "error", ...base, reason, ...sent });
    throw new Error(`describe: ${reason}`);
  };
  let wire: WireImage;
  try {
    wire = await imageWire(bytes, mime, options.ops.codec);
  } catch {
    return fail("encode");
  }
  const context = options.context();
  const tail = transcriptTail(context.history);
  const name = context.name.trim();
  const topic = context.topic.trim();
  const req = {
    imageBase64: encodeBase64(wire.bytes),
    mime: wire.mime,
    langName: languageName(wireLanguage(options.lang)),
    ...(name ? { name } : {}),
    ...(topic ? { topic } : {}),
    transcriptTail: tail,
    ...(kind ? { kind } : {}),
  };
  sent = { wireBytes: wire.bytes.length, reencoded: wire.reencoded, tail: tail.length };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<"timeout">((done) => (timer = setTimeout(() => done("timeout"), COMMAND_WAIT_MS)));
  let answer: unknown;
  try {
    answer = await Promise.race([options.ops.invoke(req), timeout]);
  } catch {
    return fail("error");
  } finally {
    clearTimeout(timer);
  }
  if (answer === "timeout") return fail("timeout");
  const text = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>).text : undefined;
  if (typeof text !== "string" || !text.trim()) return fail("bad-response");
  trace("vision", { at: "ok", ...base, ...sent });
  return { text };
}

/** The describer of the running meeting; each picture goes the way the binding says at that moment. */
export function makeDescriber(options: DescriberOptions): Describer {
  return async (bytes, mime, takenAt, kind) => {
    const binding = options.binding();
    if (binding.mode !== "account") return describeViaCommand(options, bytes, mime, takenAt, kind);
    if (!binding.server || !binding.key || !binding.eventId) {
      quietTrace(options.onTrace)("vision", { at: "error", takenAt: takenAt.toISOString(), bytes: bytes.length, reason: "unavailable", ...(kind ? { kind } : {}) });
      throw new Error("describe: unavailable");
    }
    return describeViaAccount(options, binding.server, binding.key, `/api/events/${encodeURIComponent(binding.eventId)}/describe`, bytes, mime, takenAt, kind);
  };
}
