// Whose the notes field is once a meeting is over. Until a title is typed the field is the ended
// meeting's: notes typed there go into its notes.txt, as they did during it. A title typed then
// names the next meeting, and the field becomes the next meeting's with it: the ended meeting's
// notes leave the screen (they are in its folder, or with its writer until the disk takes them),
// and what is typed from then on goes to the draft and into the next meeting at its start.
import { useCallback, useRef, useState } from "react";

export interface NextNotes {
  /** The notes field is the next meeting's, not the ended one's. */
  forNext: boolean;
  /** Called while rendering: whether the ended meeting's notes are on screen. */
  follow(ended: boolean): void;
  /** A title was typed: answers true when that hands the field to the next meeting (the caller empties it). */
  take(): boolean;
  /** A start or a Clear: the field is the meeting's on screen again. */
  reset(): void;
}

export function useNextNotes(): NextNotes {
  const [forNext, setForNext] = useState(false);
  const ended = useRef(false);
  const follow = (over: boolean) => {
    ended.current = over && !forNext;
  };
  const take = useCallback(() => {
    if (!ended.current) return false;
    ended.current = false;
    setForNext(true);
    return true;
  }, []);
  const reset = useCallback(() => setForNext(false), []);
  return { forNext, follow, take, reset };
}
