// The transcript and the translations: each new line of the caption history appended to its file,
// in order, on one write queue per meeting. A line the disk does not take waits, with the lines
// after it, and is written (with the time it was heard) once the disk takes it, also after the
// meeting; the transcript's header goes before its first line, once per meeting. Each file's text is
// kept, so a folder removed during the meeting is made again with everything written so far.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { NOTHING_SAVED, savedAs, writeInFolder, type SavedFile } from "../../../folder/files";
import { HeldWrites, troubleOf } from "../../../folder/held";
import { translatedFileName } from "../../../folder/names";
import { timedLine, translatedLine } from "../../../folder/timed";
import { usePlatform } from "../../../platform/context";
import type { CaptionEntry } from "../captions/state";
import { failureRecorder, type SaveWhat } from "./failures";

interface LineSaveOptions {
  what: SaveWhat;
  tag: string;
  history: readonly CaptionEntry[];
  /** The meeting folder, relative to Documents; undefined before Start. */
  folder: string | undefined;
  active: boolean;
  /** The file (in the folder) and text of an entry's line, or null when the entry is not this writer's. */
  line: (entry: CaptionEntry, now: Date) => { file: string; text: string } | null;
  header?: string;
  trace: TraceFn;
}

interface Line {
  path: string;
  text: string;
}

interface Meeting {
  folder: string;
  created: boolean;
  handed: Set<CaptionEntry>;
  headerWritten: boolean;
  /** What each file of this meeting holds, by path. */
  written: Map<string, string>;
  /** Files whose last write failed part-way or not at all: written whole next time. */
  stale: Set<string>;
  /** The lines not on disk yet, in order: a line the disk does not take waits with those after it. */
  lines: HeldWrites<Line>;
  failures: ReturnType<typeof failureRecorder>;
}

/** A line writer's file as it stands, a wait until its lines are all on disk, and their drop. */
export interface LineSave extends SavedFile {
  whenWritten(): Promise<void>;
  drop(): void;
}

function useLineSave({ what, tag, history, folder, active, line, header, trace }: LineSaveOptions): LineSave {
  const { files } = usePlatform();
  const [saved, setSaved] = useState<SavedFile>(NOTHING_SAVED);
  const meeting = useRef<Meeting>(undefined);
  /** The writers of this meeting and of those before it that may still hold lines, for the wait and the drop: a meeting's held lines outlive it. */
  const meetings = useRef(new Set<Meeting>());
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const headerRef = useRef(header);
  headerRef.current = header;

  useEffect(() => {
    if (!active || !folder) return;
    if (meeting.current?.folder !== folder) {
      const m: Meeting = {
        folder,
        created: false,
        handed: new Set(),
        headerWritten: false,
        written: new Map(),
        stale: new Set(),
        lines: new HeldWrites<Line>(
          async ({ path, text: lineText }) => {
            if (!m.created) {
              await files.mkdir(folder, { recursive: true });
              m.created = true;
            }
            const heading = headerRef.current !== undefined && !m.headerWritten;
            const text = (heading ? headerRef.current : "") + lineText;
            const whole = (m.written.get(path) ?? "") + text;
            const rewrite = () => files.writeTextFile(path, whole);
            const wrote = m.written.has(path) ? path : undefined;
            // A line added to a file that is there already: appended to one that went with its folder
            // (which another writer may have made again), it would start a file without what came before.
            const append = () => files.writeTextFile(path, text, { append: true, create: !wrote });
            await writeInFolder(files, folder, m.stale.has(path) ? rewrite : append, rewrite, wrote);
            m.written.set(path, whole);
            m.stale.delete(path);
            if (heading) m.headerWritten = true;
          },
          (error, held) => {
            m.stale.add(held[0].path);
            m.failures.record(error);
            if (meeting.current === m) setSaved(savedAs({ path: undefined, failed: true, trouble: troubleOf(error) }));
          },
          ({ path }) => {
            if (meeting.current === m && m.lines.held.length === 0) setSaved(savedAs({ path, failed: false }));
          },
        ),
        failures: failureRecorder(what, tag, () => traceRef.current),
      };
      // A meeting before that holds nothing is done with: its files' texts need not be kept any longer.
      for (const before of meetings.current) if (before.lines.held.length === 0) meetings.current.delete(before);
      meeting.current = m;
      meetings.current.add(m);
      setSaved(NOTHING_SAVED);
    }
    const m = meeting.current;
    for (const entry of history) {
      if (m.handed.has(entry) || !entry.text.trim()) continue;
      const out = line(entry, new Date());
      if (!out) continue;
      m.handed.add(entry);
      void m.lines.add({ path: `${folder}/${out.file}`, text: out.text });
    }
  }, [history, active, folder, files, what, tag, line]);

  const whenWritten = useCallback(() => Promise.all([...meetings.current].map((m) => m.lines.whenWritten())).then(() => undefined), []);
  const drop = useCallback(() => {
    for (const m of meetings.current) m.lines.drop();
    setSaved((now) => savedAs({ path: now.path, failed: false })(now));
  }, []);
  return useMemo(() => ({ ...saved, whenWritten, drop }), [saved, whenWritten, drop]);
}

const transcriptLine = (entry: CaptionEntry, now: Date) => (entry.kind === "source" ? { file: "transcript.txt", text: timedLine(entry.text, now, entry.speaker) } : null);
const translationLine = (entry: CaptionEntry, now: Date) =>
  entry.kind === "translation" && entry.lang ? { file: translatedFileName(entry.lang), text: translatedLine(entry.text, now, entry.sourceIds) } : null;

/** transcript.txt as written in this meeting: its path once a line is on disk, and whether lines wait for the disk. */
export function useTranscriptSave(history: readonly CaptionEntry[], folder: string | undefined, active: boolean, header: string, trace: TraceFn): LineSave {
  return useLineSave({ what: "transcript", tag: "[useTranscriptSave] write failed:", history, folder, active, line: transcriptLine, header, trace });
}

export function useTranslationSave(history: readonly CaptionEntry[], folder: string | undefined, active: boolean, trace: TraceFn): LineSave {
  return useLineSave({ what: "translation", tag: "[useTranslationSave] write failed:", history, folder, active, line: translationLine, trace });
}
