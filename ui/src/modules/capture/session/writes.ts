// The writes of the meetings as a whole, for the quit and for Clear: what is not on disk yet (of the
// meeting on screen, of meetings before it whose writes still wait, and of the notes' draft), the
// wait for all of it, what a quit or a Clear that goes ahead without it leaves noted for the next
// start, and, as it goes, which files of which meeting wait, so a Zemly ended meanwhile (a logout)
// still says at the next start what is missing.
import { useCallback, useEffect, useRef, useState } from "react";
import { NOTES_DRAFT, UPLOAD_ROOT } from "../../../folder/names";
import type { HeldFile } from "../writers/failures";
import { CLEARED_UNSAVED_KEY, noteHeldFiles, noteMeeting, QUIT_UNSAVED_KEY } from "./meetingNotes";
import { DRAFT_FILE, savingOf, type FileState, type Saving } from "./saving";

export interface Writer {
  whenWritten(): Promise<void>;
  drop(): void;
}

export interface MeetingWrites {
  /** What is not on disk, files of other meetings named with their folder ("<folder>/notes.txt"). */
  saving: Saving;
  /** Writes are typed, queued or under way: a quit now waits for them. */
  writing: boolean;
  /** Settles once every writer holds nothing the disk has not taken. */
  whenWritten(): Promise<void>;
  /**
   * The meeting is over and what its writers had under way then (the recordings' last chunks and
   * their stop figures among it) has settled: until then, nothing is known to be saved or short.
   */
  settled: boolean;
  /** The user quits without what waits: the meetings it belongs to are noted for the next start. */
  quitUnsaved(): void;
  /** The user clears without what waits: it is dropped, and its meetings noted for the next start. */
  dropUnsaved(): void;
}

/** A held file's name as the window shows it: by its meeting's folder, the draft by its own name. */
export function heldName(path: string): string {
  if (path === NOTES_DRAFT) return DRAFT_FILE;
  return path.startsWith(`${UPLOAD_ROOT}/`) ? path.slice(UPLOAD_ROOT.length + 1) : path;
}

/** The meetings' folders (by name) and their files that wait for the disk; the draft belongs to none. */
export function heldByMeeting(current: string | undefined, waiting: readonly string[], earlier: readonly HeldFile[]): Record<string, string[]> {
  const held: Record<string, string[]> = {};
  const add = (folder: string, file: string) => {
    const files = (held[folder] ??= []);
    if (!files.includes(file)) files.push(file);
  };
  if (current) for (const file of waiting) if (!file.includes("/")) add(current, file);
  for (const { path } of earlier) {
    const name = heldName(path);
    const slash = name.indexOf("/");
    if (slash > 0 && path.startsWith(`${UPLOAD_ROOT}/`)) add(name.slice(0, slash), name.slice(slash + 1));
  }
  return held;
}

export function useMeetingWrites(options: {
  storage: Storage | undefined;
  /** The folder name of the meeting on screen, once it went live. */
  folderName: string | undefined;
  /** Its files' states. */
  states: FileState[];
  /** Files of meetings before it (and of the draft) whose writes wait. */
  earlier: HeldFile[];
  writers: Writer[];
  writing: boolean;
  /** The meeting is over. */
  over: boolean;
}): MeetingWrites {
  const { storage, folderName, states, earlier, writers, writing, over } = options;
  const saving = savingOf([...states, ...earlier.map(({ path, trouble }) => ({ file: heldName(path), failed: true, trouble }))]);
  const held = heldByMeeting(folderName, saving.waiting, earlier);
  const heldKey = JSON.stringify(held);
  const heldRef = useRef(held);
  heldRef.current = held;
  const writersRef = useRef(writers);
  writersRef.current = writers;

  // Noted from the first file that waits on (an empty note at mount would wipe the one the start reads).
  const noted = useRef(false);
  useEffect(() => {
    if (heldKey === "{}" && !noted.current) return;
    noted.current = true;
    noteHeldFiles(storage, JSON.parse(heldKey) as Record<string, string[]>);
  }, [storage, heldKey]);

  const whenWritten = useCallback(() => Promise.all(writersRef.current.map((w) => w.whenWritten())).then(() => undefined), []);
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    setSettled(false);
    if (!over) return;
    let gone = false;
    void whenWritten().then(() => gone || setSettled(true));
    return () => {
      gone = true;
    };
  }, [over, whenWritten]);
  const quitUnsaved = useCallback(() => {
    for (const folder of Object.keys(heldRef.current)) noteMeeting(storage, QUIT_UNSAVED_KEY, folder);
  }, [storage]);
  const dropUnsaved = useCallback(() => {
    for (const folder of Object.keys(heldRef.current)) noteMeeting(storage, CLEARED_UNSAVED_KEY, folder);
    for (const writer of writersRef.current) writer.drop();
  }, [storage]);
  return { saving, writing, whenWritten, settled, quitUnsaved, dropUnsaved };
}
