// Meetings the user chose to quit Zemly on while some of their writes still waited for the disk.
// The note goes to the page's own storage, not to the meeting's folder, which is what did not take
// the writes; the next start reads it so that it does not call such a meeting stopped unexpectedly.

export const QUIT_UNSAVED_KEY = "zemly-capture.quitUnsaved";

type NoteStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function noted(storage: NoteStore): string[] {
  try {
    const list: unknown = JSON.parse(storage.getItem(QUIT_UNSAVED_KEY) ?? "[]");
    return Array.isArray(list) ? list.filter((name): name is string => typeof name === "string") : [];
  } catch {
    return [];
  }
}

/** Notes that the meeting in `folder` was quit on before all of it was on disk; a store that fails forgets it. */
export function noteQuitUnsaved(storage: NoteStore, folder: string): void {
  try {
    storage.setItem(QUIT_UNSAVED_KEY, JSON.stringify([...new Set([...noted(storage), folder])]));
  } catch {
    // no note: the next start calls the meeting cut off
  }
}

/** The folders noted so far (none without a store); the note is emptied, as the start that reads it is the one that tells the user. */
export function takeQuitUnsaved(storage: NoteStore | undefined): Set<string> {
  if (!storage) return new Set();
  const folders = new Set(noted(storage));
  try {
    storage.removeItem(QUIT_UNSAVED_KEY);
  } catch {
    // read again at the next start
  }
  return folders;
}
