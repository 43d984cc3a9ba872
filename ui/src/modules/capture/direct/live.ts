// Small pieces of the direct live session: reading "ai:live" payloads and the stop's answer, racing a
// command against a time limit, and naming a start failure.
import type { LiveEvent } from "../captions/bus";

const KINDS = new Set(["interim", "final", "degraded", "recovered", "closed"]);

export function parseLiveEvent(payload: unknown): LiveEvent | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const { leg, kind, text } = payload as Record<string, unknown>;
  if ((leg !== "you" && leg !== "them") || typeof kind !== "string" || !KINDS.has(kind) || typeof text !== "string") return undefined;
  return { leg, kind: kind as LiveEvent["kind"], text };
}

type PerSide = Partial<Record<"you" | "them", number>>;

/** One figure per side of the stop's answer: the sides with a number that is not negative; undefined for none. */
function perSide(figures: unknown): PerSide | undefined {
  if (typeof figures !== "object" || figures === null) return undefined;
  const found: PerSide = {};
  for (const leg of ["you", "them"] as const) {
    const value = (figures as Record<string, unknown>)[leg];
    if (typeof value === "number" && Number.isFinite(value) && value >= 0) found[leg] = value;
  }
  return Object.keys(found).length > 0 ? found : undefined;
}

/**
 * What the stop's answer tells of the live text, for the trace: each side's seconds never
 * transcribed while the connection was gone, its captions that came late and the longest wait, and
 * its seconds dropped because more came at once than could be taken; undefined when it tells nothing.
 */
export function stopFigures(answer: unknown): Record<string, PerSide> | undefined {
  const fields = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const figures = Object.entries({
    notTranscribedSeconds: perSide(fields.notTranscribedSeconds),
    lateCaptions: perSide(fields.lateCaptions),
    longestLateSeconds: perSide(fields.longestLateSeconds),
    heldUpSeconds: perSide(fields.heldUpSeconds),
  }).filter((entry): entry is [string, PerSide] => entry[1] !== undefined);
  return figures.length > 0 ? Object.fromEntries(figures) : undefined;
}

export type Raced<T> = { kind: "ok"; value: T } | { kind: "error" } | { kind: "timeout" };

/** Whichever comes first: the outcome or the time limit; a late outcome is ignored. */
export function raceTimeout<T>(pending: Promise<T>, ms: number): Promise<Raced<T>> {
  return new Promise((settle) => {
    const timer = setTimeout(() => settle({ kind: "timeout" }), ms);
    pending.then(
      (value) => {
        clearTimeout(timer);
        settle({ kind: "ok", value });
      },
      () => {
        clearTimeout(timer);
        settle({ kind: "error" });
      },
    );
  });
}

/**
 * The microphone's failures at a start: the web engine's three error names, and the capture helper's
 * reasons for a start without a microphone to record (none there, only outputs' monitors) or without
 * the sound system to record from.
 */
export const MICROPHONE_FAILURES = ["NotAllowedError", "NotFoundError", "NotReadableError", "no-mic", "create-tap"];

/** A microphone failure's name as it is; anything else is "other". */
export function startErrorKind(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  return typeof name === "string" && MICROPHONE_FAILURES.includes(name) ? name : "other";
}

export const delay = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
