// Whole-file writes and the writers of an uploaded meeting's folder.
import type { Files } from "../platform/platform";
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
 * A meeting file as its writer knows it: the path once its latest write reached the disk, and
 * whether the file misses what was written to it (its latest write failed, or it lost earlier parts).
 */
export interface SavedFile {
  path: string | undefined;
  failed: boolean;
}

export const NOTHING_SAVED: SavedFile = { path: undefined, failed: false };

/** The state update to `next`, keeping the state as it is when nothing changed (so nothing re-renders). */
export const savedAs = (next: SavedFile) => (now: SavedFile) => (now.path === next.path && now.failed === next.failed ? now : next);

/**
 * Runs a write into `folder`. When it fails because the folder is gone (removed while the meeting
 * runs), makes the folder again and runs `rewrite`, which writes what the writer holds; any other
 * failure, or a second one, goes to the caller.
 */
export async function writeInFolder(files: Files, folder: string, write: () => Promise<void>, rewrite: () => Promise<void> = write): Promise<void> {
  try {
    await write();
  } catch (error) {
    if (await files.exists(folder).catch(() => true)) throw error;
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
