// The notes typed before a meeting wait in the draft until they are in a meeting's notes.txt. A draft
// whose emptying did not reach the disk (the program ended first, or the disk refused it) still holds
// notes that are in the meeting they were written for; they go into no other meeting.
import type { Files } from "../platform/platform";
import { MEETINGS_ROOT, NOTES_DRAFT, UPLOAD_ROOT } from "./names";

const DRAFT_NAME = NOTES_DRAFT.slice(MEETINGS_ROOT.length + 1);

const linesOf = (text: string) => text.split("\n").filter((line) => line.trim() !== "");

/** Whether every line of the draft is in the notes: the draft went into that meeting. */
export function draftFiledIn(draft: string, notes: string): boolean {
  const lines = linesOf(draft);
  const kept = new Set(linesOf(notes));
  return lines.length > 0 && lines.every((line) => kept.has(line));
}

/**
 * The draft's notes for the meeting to come. When its lines are already in the notes of a meeting
 * folder changed since the draft was last written, they were that meeting's: the draft is emptied
 * and gives nothing.
 */
export async function readDraft(files: Files): Promise<string> {
  const draft = await files.readTextFile(NOTES_DRAFT).catch(() => "");
  if (!draft.trim()) return "";
  const listed = (path: string) => files.readDir(path).catch(() => []);
  const written = (await listed(MEETINGS_ROOT)).find((entry) => entry.name === DRAFT_NAME)?.modifiedAt ?? 0;
  const since = (await listed(UPLOAD_ROOT)).filter((entry) => entry.isDirectory && (entry.modifiedAt ?? written) >= written);
  for (const { name } of since) {
    const notes = await files.readTextFile(`${UPLOAD_ROOT}/${name}/notes.txt`).catch(() => "");
    if (!draftFiledIn(draft, notes)) continue;
    await files.writeTextFile(NOTES_DRAFT, "").catch((error: unknown) => console.error("[draft] clear failed:", error));
    return "";
  }
  return draft;
}
