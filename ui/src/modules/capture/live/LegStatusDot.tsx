// One side's status dot: a link briefly down (under 4 s), or not yet reported (under 15 s), still
// shows "ok"; a degraded side keeps its mark 4 s after it recovers. Each mounted dot keeps its own
// latch and hold. A side whose sound is not arriving shows so at once, whatever its link: the sound's
// watch has waited already.
import { useEffect, useState } from "react";
import type { Leg } from "../../../audio/meetingSound";

export const DOWN_AFTER_MS = 4_000;
export const UNKNOWN_AFTER_MS = 15_000;
export const DEGRADED_HOLD_MS = 4_000;

export type LegState = "ok" | "muted" | "degraded" | "down" | "silent";

export function useLegState(up: boolean | null, degraded: boolean, muted: boolean, silent = false): LegState {
  const [latched, setLatched] = useState(false);
  const [held, setHeld] = useState(degraded);
  useEffect(() => {
    if (up === true) {
      setLatched(false);
      return;
    }
    const timer = setTimeout(() => setLatched(true), up === false ? DOWN_AFTER_MS : UNKNOWN_AFTER_MS);
    return () => clearTimeout(timer);
  }, [up]);
  useEffect(() => {
    if (degraded) {
      setHeld(true);
      return;
    }
    const timer = setTimeout(() => setHeld(false), DEGRADED_HOLD_MS);
    return () => clearTimeout(timer);
  }, [degraded]);
  return silent ? "silent" : latched ? "down" : muted ? "muted" : held ? "degraded" : "ok";
}

// Fixed English, as the status words of the dot are not part of the text table.
const LOOK: Record<LegState, { label: string; tooltip: string; mark: string }> = {
  ok: { label: "working", tooltip: "Audio link up — this side is reaching transcription.", mark: "size-2 rounded-full bg-go" },
  degraded: { label: "partly heard", tooltip: "Transcription degraded — speech from this side may be missing.", mark: "size-2 rotate-45 bg-warning" },
  muted: {
    label: "muted",
    tooltip: "Microphone muted in your sound system (your own mute switch) — this side is recorded as silence until you unmute it.",
    mark: "h-0.5 w-2 bg-warning",
  },
  down: { label: "not heard", tooltip: "Link down — this side is not being transcribed. Local recording continues.", mark: "size-2 rounded-full border-[1.5px] border-destructive" },
  silent: { label: "no sound", tooltip: "No sound is arriving from this side right now.", mark: "size-2 rounded-full bg-destructive" },
};
const SIDE_NAME: Record<Leg, string> = { you: "Your microphone", them: "The call's sound" };

export function LegStatusDot({ side, up, degraded, muted = false, silent = false }: { side: Leg; up: boolean | null; degraded: boolean; muted?: boolean; silent?: boolean }) {
  const state = useLegState(up, degraded, muted, silent);
  const look = LOOK[state];
  return (
    <span data-leg={side} data-state={state} title={look.tooltip} className="inline-flex size-2 items-center justify-center">
      <span aria-hidden="true" className={`block ${look.mark}`} />
      <span className="sr-only">{`${SIDE_NAME[side]}: ${look.label}`}</span>
    </span>
  );
}
