// Muted-time bookkeeping of the microphone track, the start-step tracer, and the context's watch.
import { watchStalls } from "./stalls";

export interface MicMuteState {
  muted: boolean;
  /** Milliseconds of mute intervals already ended. */
  closedMs: number;
  /** Start of the open mute interval (ms since 1970), or null. */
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

/** Traces the microphone track's mute changes and keeps the muted time; the result stops watching. */
export function watchMicTrack(stream: MediaStream, trace: TraceFn, update: MuteUpdater, now: () => number = Date.now): () => void {
  const tracks = stream.getAudioTracks();
  const handlers = tracks.map((track) => {
    const onMute = () => {
      trace("mic_track", { at: "mute", readyState: track.readyState });
      update((s) => markMuted(s, now()));
    };
    const onUnmute = () => {
      trace("mic_track", { at: "unmute", readyState: track.readyState });
      update((s) => markUnmuted(s, now()));
    };
    track.addEventListener("mute", onMute);
    track.addEventListener("unmute", onUnmute);
    if (track.muted) {
      trace("mic_track", { at: "mute", readyState: track.readyState, initial: true });
      update((s) => markMuted(s, now()));
    }
    return { track, onMute, onUnmute };
  });
  return () => {
    for (const { track, onMute, onUnmute } of handlers) {
      track.removeEventListener("mute", onMute);
      track.removeEventListener("unmute", onUnmute);
    }
    update((s) => markUnmuted(s, now()));
  };
}

/** Traces every state change and every stall, and asks a suspended or interrupted context to resume. */
export function watchAudioContext(context: BaseAudioContext, trace: TraceFn): () => void {
  const onChange = () => {
    const state = context.state as string;
    trace("audio_ctx", { state });
    if (state === "suspended" || state === "interrupted") (context as AudioContext).resume?.().catch(() => undefined);
  };
  context.addEventListener("statechange", onChange);
  const stopStalls = watchStalls(context, trace);
  return () => {
    context.removeEventListener("statechange", onChange);
    stopStalls();
  };
}
