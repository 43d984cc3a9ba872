// The notes: saved 500 ms after the last change (or at once by `flush`) through "<name>.tmp" and a
// rename, into the meeting folder's notes.txt once a meeting has started, else into the draft
// outside any folder. Once the notes reached a meeting that went live, the draft is emptied. A save
// the disk does not take is tried again until it does, also after the meeting and after the notes
// moved on to another meeting: each place keeps the notes it was last given until they are on disk.
// The draft is one Zemly's: where another keeps it (`keepsDraft` false), the notes before a meeting
// stay in memory only and go into the meeting that starts here.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { writeInFolder, writeWhole } from "../../../folder/files";
import { HELD_RETRY_MS, Settled, troubleOf, type WriteTrouble } from "../../../folder/held";
import { NOTES_DRAFT } from "../../../folder/names";
import { notesText, type TimedEntry } from "../../../folder/timed";
import { usePlatform } from "../../../platform/context";
import { failureRecorder, parentOf, type HeldFile } from "./failures";

export const NOTES_DEBOUNCE_MS = 500;

export interface NotesSave {
  /** The folder's notes.txt once the latest save of this meeting reached it. */
  savedPath: string | undefined;
  /** The latest save of the notes as they are now (into the meeting folder, or the draft before one) failed. */
  failed: boolean;
  /** Why it failed; the save is tried again every HELD_RETRY_MS until it succeeds. */
  trouble?: WriteTrouble;
  /** The notes as they are now are not all on disk yet: typed, under way, or held, here or for a meeting before. */
  pending: boolean;
  /** The notes of meetings before this one (or of the draft) that the disk has not taken yet. */
  earlier: HeldFile[];
  flush(): Promise<void>;
  /** Settles once the notes of every meeting reached the disk (or were dropped). */
  whenWritten(): Promise<void>;
  /** Tries no failed save any more and forgets what waits. */
  drop(): void;
}

/** One place the notes go to: a meeting's notes.txt, or the draft before a meeting (no folder). */
interface Place {
  folder: string | undefined;
  path: string;
  /** The notes as last given for this place. */
  latest: string;
  saved: string | undefined;
  saving: string | undefined;
  createdFolders: Set<string>;
  /** Why the latest save failed: the save waits for its retry. */
  held: WriteTrouble | undefined;
  retry: ReturnType<typeof setTimeout> | undefined;
  draftCleared: boolean;
  reachedFolder: boolean;
  failures: ReturnType<typeof failureRecorder>;
}

const pathOf = (folder: string | undefined) => (folder ? `${folder}/notes.txt` : NOTES_DRAFT);
/** Whether the place's notes as last given are not all on disk. */
/** Whether the place is written to disk: a meeting's always, the draft only by the Zemly that keeps it. */
const written = (p: Place, keepsDraft: boolean) => p.folder !== undefined || keepsDraft;
const waits = (p: Place) => (p.latest !== "" && p.latest !== p.saved) || p.held !== undefined;

export function useNotesSave(notes: readonly TimedEntry[], folder: string | undefined, active: boolean, wentLive: boolean, keepsDraft: boolean, trace: TraceFn): NotesSave {
  const { files } = usePlatform();
  /** Bumped whenever a save ends, so the render reads the places again. */
  const [, setRound] = useState(0);
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const fresh = (at: string | undefined, text: string): Place => ({
    folder: at,
    path: pathOf(at),
    latest: text,
    saved: undefined,
    saving: undefined,
    createdFolders: new Set(),
    held: undefined,
    retry: undefined,
    draftCleared: false,
    reachedFolder: false,
    failures: failureRecorder("notes", "[useNotesSave] write failed:", () => traceRef.current),
  });
  const text = notesText(notes);
  const place = useRef<Place>(undefined);
  place.current ??= fresh(folder, text);
  /** The places that may still hold notes the disk has not taken, the current one among them. */
  const places = useRef(new Set<Place>([place.current]));
  // The notes on screen are the current place's until the folder changes (the effect below moves on).
  if (place.current.folder === folder) place.current.latest = text;
  const chain = useRef<Promise<void>>(Promise.resolve());
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [settled] = useState(() => new Settled(() => [...places.current].some((p) => p.held !== undefined)));
  const wentLiveRef = useRef(wentLive);
  wentLiveRef.current = wentLive;
  const keepsDraftRef = useRef(keepsDraft);
  keepsDraftRef.current = keepsDraft;

  const draftRetry = useRef<ReturnType<typeof setTimeout>>(undefined);
  const clearDraft = useCallback(
    (p: Place) => {
      if (p.draftCleared) return;
      p.draftCleared = true;
      // The draft did its work: notes it could not keep are in the meeting's folder now. Emptying it
      // is tried again until the disk takes it, or until the draft is written anew.
      for (const other of places.current) if (other.folder === undefined) forget(other);
      if (!keepsDraftRef.current) return;
      const empty = () => {
        chain.current = chain.current.then(() =>
          files.writeTextFile(NOTES_DRAFT, "").catch((error: unknown) => {
            console.error("[useNotesSave] holding-file clear failed:", error);
            draftRetry.current = setTimeout(empty, HELD_RETRY_MS);
          }),
        );
      };
      empty();
    },
    [files],
  );
  useEffect(() => () => clearTimeout(draftRetry.current), []);

  /** Writes the place's notes as last given, on the one chain of all places. */
  const saveAt = useCallback(
    (p: Place): Promise<void> => {
      const text = p.latest;
      if (!text || text === p.saved || text === p.saving || !written(p, keepsDraftRef.current)) return chain.current;
      p.saving = text;
      if (p.folder === undefined) clearTimeout(draftRetry.current);
      chain.current = chain.current.then(async () => {
        try {
          const parent = parentOf(p.path);
          if (!p.createdFolders.has(parent)) {
            await files.mkdir(parent, { recursive: true });
            p.createdFolders.add(parent);
          }
          // A meeting folder removed since is made again; the notes are all here to write.
          const write = () => writeWhole(files, p.path, text);
          await writeInFolder(files, parent, write, write, p.saved !== undefined ? p.path : undefined);
          p.saved = text;
          if (p.latest === text) p.held = undefined;
          if (p.folder) {
            p.reachedFolder = true;
            if (wentLiveRef.current && place.current === p) clearDraft(p);
          }
        } catch (error) {
          p.failures.record(error);
          if (p.latest !== text) return; // a newer text follows on the chain
          // Tried again until the disk takes it, also once the notes went on to another meeting.
          p.held = troubleOf(error);
          p.retry ??= setTimeout(() => {
            p.retry = undefined;
            if (p.held !== undefined) void saveAt(p);
          }, HELD_RETRY_MS);
        } finally {
          if (p.saving === text) p.saving = undefined;
          if (p !== place.current && !waits(p)) places.current.delete(p);
          settled.check();
          setRound((n) => n + 1);
        }
      });
      return chain.current;
    },
    [files, clearDraft, settled],
  );

  const save = useCallback(() => {
    clearTimeout(timer.current);
    return saveAt(place.current!);
  }, [saveAt]);

  /** Writes at once what waits for its debounce (a quit does not wait for that), then waits for every place. */
  const whenWritten = useCallback(() => {
    clearTimeout(timer.current);
    for (const p of places.current) void saveAt(p);
    return chain.current.then(() => settled.wait());
  }, [saveAt, settled]);
  const drop = useCallback(() => {
    clearTimeout(timer.current);
    for (const p of places.current) forget(p);
    places.current = new Set([place.current!]);
    settled.check();
    setRound((n) => n + 1);
  }, [settled]);

  // A new meeting takes the notes along at once; the place before keeps what it was given and
  // writes it (now, when it was still to come), and a meeting's notes that wait for the disk stay
  // held for it. A cleared meeting sends the notes to the draft again.
  useEffect(() => {
    const before = place.current!;
    if (before.folder === folder) return;
    const next = fresh(folder, text);
    place.current = next;
    places.current.add(next);
    clearTimeout(timer.current);
    void saveAt(before);
    void saveAt(next);
    setRound((n) => n + 1);
    // `text` is the one this render gave the new place; later changes reach it by render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder, saveAt]);

  useEffect(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), NOTES_DEBOUNCE_MS);
  }, [text, folder, keepsDraft, save]);

  useEffect(() => {
    if (wentLive && place.current!.reachedFolder) clearDraft(place.current!);
  }, [wentLive, clearDraft]);

  const wasActive = useRef(active);
  useEffect(() => {
    if (wasActive.current && !active) void save();
    wasActive.current = active;
  }, [active, save]);

  useEffect(() => () => void save(), [save]);

  const now = place.current;
  return {
    savedPath: now.folder && now.held === undefined && now.saved !== undefined ? now.path : undefined,
    failed: now.held !== undefined,
    ...(now.held ? { trouble: now.held } : {}),
    pending: [...places.current].some((p) => written(p, keepsDraft) && waits(p)),
    earlier: [...places.current].filter((p) => p !== now && p.held !== undefined).map((p) => ({ path: p.path, trouble: p.held! })),
    flush: save,
    whenWritten,
    drop,
  };
}

/** Forgets the place's held notes: it tries no more. */
function forget(p: Place): void {
  clearTimeout(p.retry);
  p.retry = undefined;
  p.held = undefined;
  p.latest = p.saved ?? "";
}
