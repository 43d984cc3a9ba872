// What of the meeting is not on disk, from its writers' states: the files that miss what was
// written to them (for now or for good), the files whose writers still hold what the disk has not
// taken, and why the disk does not take it, in the words the window shows.
import type { WriteTrouble } from "../../../folder/held";
import type { TextFn } from "../../../text/locale";

export interface FileState {
  file: string;
  failed: boolean;
  trouble?: WriteTrouble;
}

export interface Saving {
  /** Files that miss what was written to them: the meeting is not all on disk. */
  unsaved: string[];
  /** Of those, the files whose writers hold what is missing and write it once the disk takes it. */
  waiting: string[];
  /** Why the disk does not take it; a full disk first, as the one the user can put right. */
  trouble: WriteTrouble | undefined;
}

export function savingOf(states: readonly FileState[]): Saving {
  const waiting = states.filter((s) => s.trouble !== undefined);
  return {
    unsaved: states.filter((s) => s.failed).map((s) => s.file),
    waiting: waiting.map((s) => s.file),
    trouble: waiting.some((s) => s.trouble === "full") ? "full" : waiting[0]?.trouble,
  };
}

/** The line that says what waits for the disk and why; null while nothing waits. */
export function savingLine(waiting: readonly string[], trouble: WriteTrouble | undefined, t: TextFn): string | null {
  if (!trouble || waiting.length === 0) return null;
  return t(trouble === "full" ? "capture.save.full" : "capture.save.unwritable", { files: waiting.join(", ") });
}
