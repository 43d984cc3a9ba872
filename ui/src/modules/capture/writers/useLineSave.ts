// The transcript and the translations: each new line of the caption history appended to its file,
// in order, on one write chain per meeting. A line whose write failed is handed again at the next
// change; the transcript's header goes before its first line, once per meeting. Each file's text is
// kept, so a folder removed during the meeting is made again with everything written so far.
import { useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { NOTHING_SAVED, savedAs, writeInFolder, type SavedFile } from "../../../folder/files";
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

interface Meeting {
  folder: string;
  created: boolean;
  chain: Promise<void>;
  handed: Set<CaptionEntry>;
  headerWritten: boolean;
  /** What each file of this meeting holds, by path. */
  written: Map<string, string>;
  /** Files whose last write failed part-way or not at all: written whole next time. */
  stale: Set<string>;
  failures: ReturnType<typeof failureRecorder>;
}

function useLineSave({ what, tag, history, folder, active, line, header, trace }: LineSaveOptions): SavedFile {
  const { files } = usePlatform();
  const [saved, setSaved] = useState<SavedFile>(NOTHING_SAVED);
  const meeting = useRef<Meeting>(undefined);
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const headerRef = useRef(header);
  headerRef.current = header;

  useEffect(() => {
    if (!active || !folder) return;
    if (meeting.current?.folder !== folder) {
      meeting.current = {
        folder,
        created: false,
        chain: Promise.resolve(),
        handed: new Set(),
        headerWritten: false,
        written: new Map(),
        stale: new Set(),
        failures: failureRecorder(what, tag, () => traceRef.current),
      };
      setSaved(NOTHING_SAVED);
    }
    const m = meeting.current;
    for (const entry of history) {
      if (m.handed.has(entry) || !entry.text.trim()) continue;
      const out = line(entry, new Date());
      if (!out) continue;
      m.handed.add(entry);
      const path = `${folder}/${out.file}`;
      m.chain = m.chain
        .then(async () => {
          if (!m.created) {
            await files.mkdir(folder, { recursive: true });
            m.created = true;
          }
          const heading = headerRef.current !== undefined && !m.headerWritten;
          const text = (heading ? headerRef.current : "") + out.text;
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
          if (meeting.current === m) setSaved(savedAs({ path, failed: false }));
        })
        .catch((error: unknown) => {
          m.handed.delete(entry);
          m.stale.add(path);
          m.failures.record(error);
          if (meeting.current === m) setSaved(savedAs({ path: undefined, failed: true }));
        });
    }
  }, [history, active, folder, files, what, tag, line]);

  return saved;
}

const transcriptLine = (entry: CaptionEntry, now: Date) => (entry.kind === "source" ? { file: "transcript.txt", text: timedLine(entry.text, now, entry.speaker) } : null);
const translationLine = (entry: CaptionEntry, now: Date) =>
  entry.kind === "translation" && entry.lang ? { file: translatedFileName(entry.lang), text: translatedLine(entry.text, now, entry.sourceIds) } : null;

/** transcript.txt as written in this meeting: its path once a line is on disk, and whether the latest write failed. */
export function useTranscriptSave(history: readonly CaptionEntry[], folder: string | undefined, active: boolean, header: string, trace: TraceFn): SavedFile {
  return useLineSave({ what: "transcript", tag: "[useTranscriptSave] write failed:", history, folder, active, line: transcriptLine, header, trace });
}

export function useTranslationSave(history: readonly CaptionEntry[], folder: string | undefined, active: boolean, trace: TraceFn): void {
  useLineSave({ what: "translation", tag: "[useTranslationSave] write failed:", history, folder, active, line: translationLine, trace });
}
