// Muted-time bookkeeping of the microphone (muted in the sound system), and the start-step tracer.
// Times are milliseconds of the monotonic clock (performance.now()), so a wall-clock step is no mute.

export interface MicMuteState {
  muted: boolean;
  /** Milliseconds of mute intervals already ended. */
  closedMs: number;
  /** Start of the open mute interval, or null. */
  since: number | null;
}

export const INITIAL_MIC_MUTE: MicMuteState = { muted: false, closedMs: 0, since: null };

export type MuteUpdater = (apply: (state: MicMuteState) => MicMuteState) => void;
export type TraceFn = (type: string, data?: Record<string, unknown>) => void;

export function markMuted(state: MicMuteState, now: number): MicMuteState {
  return state.since !== null ? state : { muted: true, closedMs: state.closedMs, since: now };
}

export function markUnmuted(state: MicMuteState, now: number): MicMuteState {
  if (state.since === null) return state;
  return { muted: false, closedMs: state.closedMs + Math.max(0, now - state.since), since: null };
}

export function mutedMillis(state: MicMuteState, now: number): number {
  return state.closedMs + (state.since !== null ? Math.max(0, now - state.since) : 0);
}

/** Passes every record on; tells the listener each start step as it is entered. */
export function stepTracer(trace: TraceFn, onStep: (step: string) => void): TraceFn {
  return (type, data) => {
    if (type === "startup_step" && data?.at === "enter" && typeof data.step === "string") onStep(data.step);
    trace(type, data);
  };
}
