// The end of a meeting: "meeting_end" goes to the trace once the captions end, or once the wait after
// the meeting is over has passed without their end; the recap opens then either way, so a service
// that never sends the end still leaves the user a word on what was saved and what did not come.
import { useCallback, useEffect, useRef, useState } from "react";
import { mutedMillis, type MicMuteState, type TraceFn } from "../../../audio/mute";
import { endReasonLabel, type CaptionState } from "../captions/state";

export const MEETING_END_WAIT_MS = 20_000;

export interface MeetingEnd {
  /** "meeting_end" is written. */
  rollupDone: boolean;
  /** The captions' end did not come within the wait (and has not come since). */
  endMissed: boolean;
  recapOpen: boolean;
  closeRecap(): void;
  /** A new Start or Clear: the next meeting's end is waited for afresh. */
  reset(): void;
}

/** `over`: the meeting is over (it went live and the session stopped, or its captions ended). */
export function useMeetingEnd(over: boolean, captions: CaptionState, micMute: MicMuteState, trace: TraceFn): MeetingEnd {
  const [rollupDone, setRollupDone] = useState(false);
  const [waitPassed, setWaitPassed] = useState(false);
  const [closed, setClosed] = useState(false);
  const latest = useRef({ captions, micMute, trace });
  latest.current = { captions, micMute, trace };
  const ended = captions.phase === "ended";

  const writeMeetingEnd = useCallback(() => {
    const { captions: c, micMute: mute, trace: write } = latest.current;
    write("meeting_end", {
      reason: endReasonLabel(c.endReason),
      finals: c.finalsCount,
      translationLangs: Object.keys(c.translations).length,
      translationFrames: c.translationFrames,
      summaries: c.summaries.length,
      sttDegradedEpisodes: c.sttDegradedEpisodes,
      micMutedSeconds: Math.round(mutedMillis(mute, performance.now()) / 1000),
      orphanInterimDrops: c.orphanInterimDrops,
    });
    setRollupDone(true);
  }, []);

  useEffect(() => {
    if (!over || rollupDone) return;
    if (ended) {
      writeMeetingEnd();
      return;
    }
    const timer = setTimeout(() => {
      writeMeetingEnd();
      setWaitPassed(true);
    }, MEETING_END_WAIT_MS);
    return () => clearTimeout(timer);
  }, [over, rollupDone, ended, writeMeetingEnd]);

  const reset = useCallback(() => {
    setRollupDone(false);
    setWaitPassed(false);
    setClosed(false);
  }, []);
  return {
    rollupDone,
    endMissed: waitPassed && !ended,
    // A start that never went live is no meeting: it has no recap, whatever its captions say.
    recapOpen: over && (ended || waitPassed) && !closed,
    closeRecap: useCallback(() => setClosed(true), []),
    reset,
  };
}
