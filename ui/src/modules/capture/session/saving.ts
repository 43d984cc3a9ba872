// What of the meeting is not on disk, from its writers' states: the files that miss what was
// written to them (for now or for good), the files whose writers still hold what the disk has not
// taken, and why the disk does not take it, in the words the window shows.
import type { FolderProblem, WriteTrouble } from "../../../folder/held";
import type { TextFn } from "../../../text/locale";
import { NOTES_DRAFT } from "../../../folder/names";
import { parentOf } from "../writers/failures";

/** The notes' draft by the name the window gives it. */
export const DRAFT_FILE = NOTES_DRAFT.slice(NOTES_DRAFT.lastIndexOf("/") + 1);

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
  /** Why the meeting's folder cannot be made, when that is what keeps the files waiting. */
  problem?: FolderProblem;
}

export function savingOf(states: readonly FileState[]): Saving {
  const waiting = states.filter((s) => s.trouble !== undefined);
  return {
    unsaved: states.filter((s) => s.failed).map((s) => s.file),
    waiting: waiting.map((s) => s.file),
    trouble: waiting.some((s) => s.trouble === "full") ? "full" : waiting[0]?.trouble,
  };
}

/** Why a folder cannot be made, in words that say what to put right. */
export function folderProblemWords(problem: FolderProblem, t: TextFn): string {
  switch (problem.kind) {
    case "readOnly":
      return t("capture.save.whyReadOnly", { folder: problem.folder });
    case "denied":
      return t("capture.save.whyDenied", { folder: parentOf(problem.folder) });
    case "notFolder":
      return t("capture.save.whyNotFolder", { folder: problem.folder });
    case "other":
      return t("capture.save.whyOther", { folder: problem.folder, error: problem.error });
  }
}

/**
 * The line that says what waits for the disk and why (with the reason the meeting's folder cannot
 * be made, when that is known); null while nothing waits.
 */
export function savingLine(waiting: readonly string[], trouble: WriteTrouble | undefined, t: TextFn, problem?: FolderProblem): string | null {
  if (!trouble || waiting.length === 0) return null;
  const files = waiting.join(", ");
  if (trouble === "full") return t("capture.save.full", { files });
  // Before a meeting only the notes' draft is written, and there is no meeting's folder to speak of.
  const draft = waiting.every((file) => file === DRAFT_FILE);
  if (problem) return t(draft ? "capture.save.draftUnwritableWhy" : "capture.save.unwritableWhy", { files, why: folderProblemWords(problem, t) });
  return t(draft ? "capture.save.draftUnwritable" : "capture.save.unwritable", { files });
}
