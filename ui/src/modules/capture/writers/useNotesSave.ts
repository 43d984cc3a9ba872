// The notes: saved 500 ms after the last change (or at once by `flush`) through "<name>.tmp" and a
// rename, into the meeting folder's notes.txt once a meeting has started, else into the draft
// outside any folder. Once the notes reached a meeting that went live, the draft is emptied. A save
// the disk does not take is tried again until it does, also after the meeting.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { NOTHING_SAVED, savedAs, writeInFolder, writeWhole, type SavedFile } from "../../../folder/files";
import { HELD_RETRY_MS, Settled, troubleOf, type WriteTrouble } from "../../../folder/held";
import { NOTES_DRAFT } from "../../../folder/names";
import { notesText, type TimedEntry } from "../../../folder/timed";
import { usePlatform } from "../../../platform/context";
import { failureRecorder, parentOf } from "./failures";

export const NOTES_DEBOUNCE_MS = 500;

export interface NotesSave {
  /** The folder's notes.txt once the latest save of this meeting reached it. */
  savedPath: string | undefined;
  /** The latest save into the meeting folder failed: the file lacks the notes as they are. */
  failed: boolean;
  /** Why it failed; the save is tried again every HELD_RETRY_MS until it succeeds. */
  trouble?: WriteTrouble;
  flush(): Promise<void>;
  /** Settles once the notes as they are reached the disk (or were dropped). */
  whenWritten(): Promise<void>;
  /** Tries a failed save no more. */
  drop(): void;
}

interface Meeting {
  folder: string | undefined;
  saved: string | undefined;
  saving: string | undefined;
  createdFolders: Set<string>;
  draftCleared: boolean;
  reachedFolder: boolean;
  failures: ReturnType<typeof failureRecorder>;
}

export function useNotesSave(notes: readonly TimedEntry[], folder: string | undefined, active: boolean, wentLive: boolean, trace: TraceFn): NotesSave {
  const { files } = usePlatform();
  const [saved, setSaved] = useState<SavedFile>(NOTHING_SAVED);
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const fresh = (at: string | undefined): Meeting => ({
    folder: at,
    saved: undefined,
    saving: undefined,
    createdFolders: new Set(),
    draftCleared: false,
    reachedFolder: false,
    failures: failureRecorder("notes", "[useNotesSave] write failed:", () => traceRef.current),
  });
  const meeting = useRef<Meeting>(undefined);
  meeting.current ??= fresh(undefined);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const retry = useRef<ReturnType<typeof setTimeout>>(undefined);
  /** The latest save failed and waits to be tried again. */
  const held = useRef(false);
  const [settled] = useState(() => new Settled(() => held.current));
  const latest = useRef({ text: notesText(notes), wentLive });
  latest.current = { text: notesText(notes), wentLive };

  const clearDraft = useCallback(
    (m: Meeting) => {
      if (m.draftCleared) return;
      m.draftCleared = true;
      chain.current = chain.current.then(() =>
        files.writeTextFile(NOTES_DRAFT, "").catch((error: unknown) => console.error("[useNotesSave] holding-file clear failed:", error)),
      );
    },
    [files],
  );

  const save = useCallback(() => {
    clearTimeout(timer.current);
    const m = meeting.current!;
    const text = latest.current.text;
    if (!text || text === m.saved || text === m.saving) return chain.current;
    const target = m.folder ? `${m.folder}/notes.txt` : NOTES_DRAFT;
    m.saving = text;
    chain.current = chain.current.then(async () => {
      try {
        const parent = parentOf(target);
        if (!m.createdFolders.has(parent)) {
          await files.mkdir(parent, { recursive: true });
          m.createdFolders.add(parent);
        }
        // A meeting folder removed since is made again; the notes are all here to write.
        const write = () => writeWhole(files, target, text);
        await writeInFolder(files, parent, write, write, m.saved !== undefined ? target : undefined);
        m.saved = text;
        if (m.saving === text) m.saving = undefined;
        if (meeting.current === m) {
          held.current = false;
          settled.check();
        }
        if (m.folder && meeting.current === m) {
          setSaved(savedAs({ path: target, failed: false }));
          m.reachedFolder = true;
          if (latest.current.wentLive) clearDraft(m);
        }
      } catch (error) {
        if (m.saving === text) m.saving = undefined;
        m.failures.record(error);
        if (meeting.current !== m) return;
        // Tried again until the disk takes it, also once the meeting is over.
        held.current = true;
        retry.current ??= setTimeout(() => {
          retry.current = undefined;
          if (held.current) void save();
        }, HELD_RETRY_MS);
        if (m.folder) setSaved(savedAs({ path: undefined, failed: true, trouble: troubleOf(error) }));
      }
    });
    return chain.current;
  }, [files, clearDraft, settled]);

  const whenWritten = useCallback(() => chain.current.then(() => settled.wait()), [settled]);
  const drop = useCallback(() => {
    clearTimeout(retry.current);
    retry.current = undefined;
    held.current = false;
    settled.check();
    setSaved((now) => savedAs({ path: now.path, failed: false })(now));
  }, [settled]);

  // A new meeting takes the notes along at once; a cleared one sends them to the draft again.
  useEffect(() => {
    const before = meeting.current!;
    if (before.folder === folder) return;
    const hadNotes = before.saved !== undefined || before.saving !== undefined;
    meeting.current = fresh(folder);
    setSaved(NOTHING_SAVED);
    if (folder === undefined) clearTimeout(timer.current);
    else if (hadNotes) void save();
  }, [folder, save]);

  const text = latest.current.text;
  useEffect(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), NOTES_DEBOUNCE_MS);
  }, [text, folder, save]);

  useEffect(() => {
    if (wentLive && meeting.current!.reachedFolder) clearDraft(meeting.current!);
  }, [wentLive, clearDraft]);

  const wasActive = useRef(active);
  useEffect(() => {
    if (wasActive.current && !active) void save();
    wasActive.current = active;
  }, [active, save]);

  useEffect(() => () => void save(), [save]);

  return { savedPath: saved.path, failed: saved.failed, ...(saved.trouble ? { trouble: saved.trouble } : {}), flush: save, whenWritten, drop };
}
