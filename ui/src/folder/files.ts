// Whole-file writes and the writers of an uploaded meeting's folder.
import type { Files } from "../platform/platform";
import type { WriteTrouble } from "./held";
import { serializeMeetingJson } from "./meetingJson";
import { summaryFileName, translatedFileName, UPLOAD_ROOT, uploadAudioName } from "./names";
import { notesText } from "./timed";

/**
 * Replaces a file whole: the content goes to "<name>.tmp" in the same folder, which is then renamed
 * over the target, so a reader (or a crash) never meets a half-written file.
 */
export async function writeWhole(files: Files, path: string, content: string | Uint8Array): Promise<void> {
  const temporary = `${path}.tmp`;
  if (typeof content === "string") await files.writeTextFile(temporary, content);
  else await files.writeFile(temporary, content);
  await files.rename(temporary, path);
}

/**
 * A meeting file as its writer knows it: the path once a write of this meeting reached the disk,
 * whether the file misses what was written to it (the writer still holds some of it, or it lost
 * earlier parts), and, while the writer holds what the disk did not take, why its writes fail.
 */
export interface SavedFile {
  path: string | undefined;
  failed: boolean;
  trouble?: WriteTrouble;
}

export const NOTHING_SAVED: SavedFile = { path: undefined, failed: false };

/** The state update to `next`, keeping the state as it is when nothing changed (so nothing re-renders). */
export const savedAs = (next: SavedFile) => (now: SavedFile) =>
  now.path === next.path && now.failed === next.failed && now.trouble === next.trouble ? now : next;

/**
 * Whether `path` shows in the listing of its folder: the main window may list the meetings folder
 * and everything below it, but may not ask about a path itself. A folder that cannot be listed
 * (gone as well, or out of reach) shows nothing.
 */
async function listed(files: Files, path: string): Promise<boolean> {
  const slash = path.lastIndexOf("/");
  const name = path.slice(slash + 1);
  return files.readDir(path.slice(0, Math.max(0, slash))).then(
    (entries) => entries.some((entry) => entry.name === name),
    () => false,
  );
}

/**
 * Runs a write into `folder`. When it fails and what it wrote into no longer shows (the folder was
 * removed while the meeting runs, or cannot be seen), makes the folder again and runs `rewrite`,
 * which writes what the writer holds, so what reaches the disk is whole either way. `wrote` names a
 * file the writer wrote there before: when it is gone, the folder went, even if another writer has
 * made the folder again since. A failure while it shows, or a second one, goes to the caller.
 */
export async function writeInFolder(
  files: Files,
  folder: string,
  write: () => Promise<void>,
  rewrite: () => Promise<void> = write,
  wrote?: string,
): Promise<void> {
  try {
    await write();
  } catch (error) {
    if (await listed(files, wrote ?? folder)) throw error;
    await files.mkdir(folder, { recursive: true });
    await rewrite();
  }
}

export interface UploadDetails {
  title: string;
  participants: string;
  topic: string;
  notes: string;
  /** ISO 8601: the date and time the user gave, else the file's modification time. */
  startedAt: string;
}

/** Copies the uploaded audio file's bytes into the meeting folder as "audio_source<ext>". */
export async function saveUploadAudio(files: Files, folderName: string, file: { name: string; bytes: Uint8Array }): Promise<string> {
  const folder = `${UPLOAD_ROOT}/${folderName}`;
  await files.mkdir(folder, { recursive: true });
  const path = `${folder}/${uploadAudioName(file.name)}`;
  await writeWhole(files, path, file.bytes);
  return path;
}

/** meeting.json of an uploaded file, then notes.txt when the notes are not blank. */
export async function writeUploadMeeting(files: Files, folderPath: string, details: UploadDetails, fallbackName: string, time: Date): Promise<void> {
  await files.mkdir(folderPath, { recursive: true });
  const record = {
    name: details.title.trim() || fallbackName,
    participants: details.participants,
    topic: details.topic,
    startedAt: details.startedAt,
    source: "file-upload",
  };
  await writeWhole(files, `${folderPath}/meeting.json`, serializeMeetingJson(record));
  const notes = notesText([{ at: time, text: details.notes }]);
  if (notes) await writeWhole(files, `${folderPath}/notes.txt`, notes);
}

/** The gateway's transcript, stored as it came, and each language's non-empty translation and summary. */
export async function saveUploadResult(
  files: Files,
  folderName: string,
  transcript: string,
  languages: Record<string, { translated?: string; summary?: string }> = {},
): Promise<void> {
  const folder = `${UPLOAD_ROOT}/${folderName}`;
  await files.mkdir(folder, { recursive: true });
  await writeWhole(files, `${folder}/transcript.txt`, transcript);
  for (const [code, texts] of Object.entries(languages)) {
    if (texts.translated) await writeWhole(files, `${folder}/${translatedFileName(code)}`, texts.translated);
    if (texts.summary) await writeWhole(files, `${folder}/${summaryFileName(code)}`, texts.summary);
  }
}
