// Notes about meetings kept in the page's own storage, which belongs to this computer: not in the
// meeting's folder, which another computer may share (a synced Documents) and which may be what did
// not take the meeting's writes. The next start reads them to tell a meeting cut off here from one
// another Zemly is still writing, and a quit the user chose from a stop nobody chose.

/** Meetings that went live on this computer; the note outlives a crash of the page or the program. */
export const RAN_HERE_KEY = "zemly-capture.ranHere";
/** Meetings the user quit Zemly on while some of their writes still waited for the disk. */
export const QUIT_UNSAVED_KEY = "zemly-capture.quitUnsaved";

/** Meetings the user cleared off the screen while some of their writes still waited for the disk. */
export const CLEARED_UNSAVED_KEY = "zemly-capture.clearedUnsaved";
/** The files of each meeting whose writes wait for the disk, kept as they change: what a Zemly ended meanwhile did not write. */
export const HELD_FILES_KEY = "zemly-capture.heldFiles";

type NoteKey = typeof RAN_HERE_KEY | typeof QUIT_UNSAVED_KEY | typeof CLEARED_UNSAVED_KEY;
type NoteStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function noted(storage: NoteStore, key: NoteKey): string[] {
  try {
    const list: unknown = JSON.parse(storage.getItem(key) ?? "[]");
    return Array.isArray(list) ? list.filter((name): name is string => typeof name === "string") : [];
  } catch {
    return [];
  }
}

/** Adds the meeting in `folder` to the note; no store, or one that fails, notes nothing. */
export function noteMeeting(storage: NoteStore | undefined, key: NoteKey, folder: string): void {
  if (!storage) return;
  try {
    storage.setItem(key, JSON.stringify([...new Set([...noted(storage, key), folder])]));
  } catch {
    // not noted: the next start takes the meeting for one it cannot tell apart
  }
}

/** The folders noted so far (none without a store); the note is emptied, as the start that reads it is the one that acts on it. */
export function takeNotes(storage: NoteStore | undefined, key: NoteKey): Set<string> {
  if (!storage) return new Set();
  const folders = new Set(noted(storage, key));
  try {
    storage.removeItem(key);
  } catch {
    // read again at the next start
  }
  return folders;
}

/** Replaces the note of the files that wait for the disk, by meeting folder. */
export function noteHeldFiles(storage: NoteStore | undefined, held: Record<string, string[]>): void {
  try {
    storage?.setItem(HELD_FILES_KEY, JSON.stringify(held));
  } catch {
    // not noted: the next start names no missing file
  }
}

/** The files that waited for the disk when Zemly ended, by meeting folder; the note is emptied. */
export function takeHeldFiles(storage: NoteStore | undefined): Map<string, string[]> {
  if (!storage) return new Map();
  let held: unknown;
  try {
    held = JSON.parse(storage.getItem(HELD_FILES_KEY) ?? "{}");
    storage.removeItem(HELD_FILES_KEY);
  } catch {
    return new Map();
  }
  if (typeof held !== "object" || held === null) return new Map();
  return new Map(
    Object.entries(held).flatMap(([folder, files]) =>
      Array.isArray(files) ? [[folder, files.filter((file): file is string => typeof file === "string")] as [string, string[]]] : [],
    ),
  );
}
