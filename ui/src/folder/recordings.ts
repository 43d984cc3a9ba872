// What a meeting's trace says of its recordings: each run's start and stop, with the file it wrote.

export interface RecordingMark {
  /** Milliseconds since 1970. */
  at: number;
  what: "start" | "stop";
  /** The recording's file name. */
  target: string;
}

/** The starts and stops of the trace's recordings, in the trace's order; lines that are not one are passed over. */
export function recordingMarks(trace: string): RecordingMark[] {
  return trace.split("\n").flatMap((line) => {
    if (!line.includes('"recording"')) return [];
    let parsed: { t?: unknown; type?: unknown; data?: { at?: unknown; target?: unknown } };
    try {
      parsed = JSON.parse(line);
    } catch {
      return [];
    }
    const at = typeof parsed.t === "string" ? Date.parse(parsed.t) : NaN;
    const { type, data } = parsed;
    if (type !== "recording" || (data?.at !== "start" && data?.at !== "stop") || typeof data.target !== "string" || Number.isNaN(at)) return [];
    return [{ at, what: data.at, target: data.target }];
  });
}

/**
 * When the meeting's recording ended: the last stop, once every recording that started has stopped;
 * undefined when one was still running as the trace ends (the page died during it) or none started.
 */
export function recordingEnd(marks: readonly RecordingMark[]): number | undefined {
  const running = new Map<string, number>();
  let end: number | undefined;
  for (const { at, what, target } of marks) {
    running.set(target, (running.get(target) ?? 0) + (what === "start" ? 1 : -1));
    if (what === "stop") end = Math.max(end ?? at, at);
  }
  return [...running.values()].every((count) => count <= 0) ? end : undefined;
}
