// The trace log: one JSON object a line, appended to Zemly/logs/<name>.jsonl. Writing a trace never
// fails for its caller; lines that could not be written are counted and reported in the heartbeat
// and the closing line.
import type { Clock, Files } from "../platform/platform";
import { LOGS_FOLDER, localDate } from "../folder/names";

export const HEARTBEAT_MS = 60_000;

export interface TraceHandle {
  /** Queues the line; the promise settles once it is written or dropped, and never fails. */
  log(type: string, data?: unknown): Promise<void>;
  stopHeartbeat(): void;
  close(): Promise<void>;
  /** Settles once the first line ("session_start") is written or dropped. */
  readonly ready: Promise<void>;
  readonly droppedLines: number;
}

const systemClock: Clock = { now: () => Date.now() };

export const tracePath = (name: string) => `${LOGS_FOLDER}/${name}.jsonl`;
export const appTraceName = (now: Date) => `app_${localDate(now)}`;

/** One line of a trace; undefined for data that cannot be JSON (a cycle, a BigInt), a dropped line, never the caller's failure. */
function traceLine(clock: Clock, type: string, data: unknown): string | undefined {
  try {
    return `${JSON.stringify({ t: new Date(clock.now()).toISOString(), type, ...(data === undefined ? {} : { data }) })}\n`;
  } catch {
    return undefined;
  }
}

/** Adds one line to the trace `name` that no run has open (a meeting's, after the meeting); never fails. */
export async function addTraceLine(files: Files, name: string, type: string, data?: unknown, clock: Clock = systemClock): Promise<void> {
  const line = traceLine(clock, type, data);
  if (line === undefined) return;
  await files
    .mkdir(LOGS_FOLDER, { recursive: true })
    .then(() => files.writeTextFile(tracePath(name), line, { append: true }))
    .catch(() => undefined);
}

export function openTrace(files: Files, name: string, clock: Clock = systemClock, heartbeatMs = HEARTBEAT_MS): TraceHandle {
  const path = tracePath(name);
  const openedAt = clock.now();
  let dropped = 0;
  let chain: Promise<void> = files.mkdir(LOGS_FOLDER, { recursive: true }).catch(() => {
    dropped += 1;
  });

  const log = (type: string, data?: unknown): Promise<void> => {
    const line = traceLine(clock, type, data);
    if (line === undefined) {
      dropped += 1;
      return chain;
    }
    chain = chain.then(
      () => files.writeTextFile(path, line, { append: true }).catch(() => {
        dropped += 1;
      }),
    );
    return chain;
  };

  let heartbeat: ReturnType<typeof setInterval> | undefined = setInterval(() => {
    const upSeconds = Math.round((clock.now() - openedAt) / 1000);
    void log("heartbeat", dropped > 0 ? { upSeconds, droppedLines: dropped } : { upSeconds });
  }, heartbeatMs);
  const stopHeartbeat = () => {
    clearInterval(heartbeat);
    heartbeat = undefined;
  };

  const ready = log("session_start", { sessionName: name });
  return {
    log,
    stopHeartbeat,
    close: () => {
      stopHeartbeat();
      return log("trace_closed", dropped > 0 ? { droppedLines: dropped } : undefined);
    },
    ready,
    get droppedLines() {
      return dropped;
    },
  };
}

/** The run's trace, named by the day it opened; it has no heartbeat. */
export function openAppTrace(files: Files, clock: Clock = systemClock): TraceHandle {
  const trace = openTrace(files, appTraceName(new Date(clock.now())), clock);
  trace.stopHeartbeat();
  return trace;
}
