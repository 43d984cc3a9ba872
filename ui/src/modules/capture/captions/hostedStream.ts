// The hosted account service's caption stream: server-sent events read through fetch, so that every
// byte the service sends (its keep-alive comments too) shows the connection alive, and every
// reopening names the last caption it saw (Last-Event-ID). Once the service has shown that it keeps
// its streams alive, a connection that carries nothing for QUIET_MS is taken as dead, as after a
// network change that no one reset; one that fails is opened again at a capped interval, for as
// long as the meeting is followed.
import type { TraceFn } from "../../../audio/mute";

/** How the stream is doing: flowing, silent for too long, not connected, or the account refused. */
export type StreamHealth = "open" | "late" | "paused" | "refused";

/** The statuses by which the service refuses the account. */
const REFUSALS = new Set([401, 403]);

export interface SseEvent {
  event: string;
  data: string;
  lastEventId: string;
}

/** The server-sent events wire format, fed with text as it comes. */
export class SseParser {
  private buffer = "";
  private event = "";
  private data: string[] = [];
  private lastId = "";

  constructor(
    private readonly onEvent: (event: SseEvent) => void,
    private readonly onComment: () => void = () => undefined,
  ) {}

  get lastEventId(): string {
    return this.lastId;
  }

  feed(text: string): void {
    const lines = (this.buffer + text).split(/\r\n|\r|\n/);
    this.buffer = lines.pop() ?? "";
    for (const line of lines) this.line(line);
  }

  /** A new connection: a half-received event of the old one is dropped; the last id stays. */
  restart(): void {
    this.buffer = this.event = "";
    this.data = [];
  }

  private line(line: string): void {
    if (line === "") return this.dispatch();
    if (line.startsWith(":")) return this.onComment();
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? "" : line.slice(colon + 1).replace(/^ /, "");
    if (field === "event") this.event = value;
    else if (field === "data") this.data.push(value);
    else if (field === "id" && !value.includes("\0")) this.lastId = value;
  }

  private dispatch(): void {
    const [event, data] = [this.event || "message", this.data];
    this.event = "";
    this.data = [];
    if (data.length > 0) this.onEvent({ event, data: data.join("\n"), lastEventId: this.lastId });
  }
}

/** Nothing at all on the stream for this long (not even a keep-alive): the connection is dead. */
export const QUIET_MS = 8_000;
/** Reopenings of a failed stream wait 1, 2, then 4 s each. */
export const streamRetryDelay = (failedInARow: number) => Math.min(1_000 * 2 ** failedInARow, 4_000);

export interface FollowOptions {
  url: string;
  onEvent(event: SseEvent): void;
  onHealth(health: StreamHealth): void;
  trace: TraceFn;
  fetch?: typeof fetch;
}

/** Follows the stream until the answer is called. */
export function followCaptionStream({ url, onEvent, onHealth, trace, fetch: get = (...args) => fetch(...args) }: FollowOptions): () => void {
  // A second comment on one connection is a keep-alive (the first may only greet): from then on,
  // silence means a dead connection rather than a service that never speaks unasked.
  let comments = 0;
  let keptAlive = false;
  const parser = new SseParser(onEvent, () => (keptAlive ||= ++comments >= 2));
  let current: AbortController | undefined;
  let retry: ReturnType<typeof setTimeout> | undefined;
  let quiet: ReturnType<typeof setTimeout> | undefined;
  let inARow = 0;
  let reopenings = 0;
  let health: StreamHealth | undefined;
  const say = (next: StreamHealth) => {
    if (next !== health) onHealth(next);
    health = next;
  };
  // The first five reopenings are traced, then every fiftieth.
  const traced = (data: Record<string, unknown>) => (reopenings <= 5 || reopenings % 50 === 0) && trace("captions", data);

  const connect = async () => {
    const controller = new AbortController();
    current = controller;
    let silent = false;
    let refused = false;
    const watch = () => {
      clearTimeout(quiet);
      if (!keptAlive) return;
      quiet = setTimeout(() => {
        silent = true;
        controller.abort();
      }, QUIET_MS);
    };
    comments = 0;
    watch();
    parser.restart();
    try {
      const resume = parser.lastEventId ? { "Last-Event-ID": parser.lastEventId } : undefined;
      const answer = await get(url, { headers: { Accept: "text/event-stream", ...resume }, cache: "no-store", signal: controller.signal });
      refused = REFUSALS.has(answer.status);
      if (!answer.ok || !answer.body) throw new Error(`the caption stream answered ${answer.status}`);
      const reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
      traced(inARow > 0 ? { at: "reopen", afterAttempts: inARow } : { at: "open" });
      inARow = 0;
      say("open");
      for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) {
        parser.feed(chunk.value);
        watch();
      }
    } catch {
      // Refused, cut or silent: opened again below.
    }
    if (current !== controller) return;
    clearTimeout(quiet);
    controller.abort();
    if (silent) traced({ at: "silent", afterMs: QUIET_MS });
    // A refused stream is still asked again: the account may be put right while the meeting runs.
    say(silent ? "late" : refused ? "refused" : "paused");
    // A silent connection is replaced at once: the wait was the silence.
    retry = setTimeout(() => void connect(), silent ? 0 : streamRetryDelay(inARow));
    inARow += 1;
    reopenings += 1;
  };
  void connect();
  return () => {
    const controller = current;
    current = undefined;
    clearTimeout(retry);
    clearTimeout(quiet);
    controller?.abort();
  };
}
