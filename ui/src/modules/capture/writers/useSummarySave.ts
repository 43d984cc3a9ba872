import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { HeldWrites, troubleOf } from "../../../folder/held";
import { summaryFileName } from "../../../folder/names";
import { usePlatform } from "../../../platform/context";
import type { FileState } from "../session/saving";
import { failureRecorder } from "./failures";

interface Summary {
  lang: string;
  text: string;
}

export interface SummarySave {
  /** Settles once the writes under way are done, so an upload can take the summary along. */
  underWay(): Promise<void>;
  /** The summary files that wait for the disk. */
  waiting: FileState[];
  whenWritten(): Promise<void>;
  drop(): void;
}

interface Meeting {
  folder: string;
  written: Set<string>;
  summaries: HeldWrites<Summary>;
}

/**
 * Each language's first summary of the meeting, written once in place. One the disk does not take
 * waits (with those after it) and is written once the disk takes it, also after the meeting; the
 * first failure of each language is traced.
 */
export function useSummarySave(summaries: readonly Summary[], folder: string | undefined, active: boolean, trace: TraceFn): SummarySave {
  const { files } = usePlatform();
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const meeting = useRef<Meeting>(undefined);
  const meetings = useRef(new Set<Meeting>());
  const writing = useRef(new Set<Promise<void>>());
  const [waiting, setWaiting] = useState<FileState[]>([]);
  useEffect(() => {
    if (!active || !folder) return;
    if (meeting.current?.folder !== folder) {
      const failures = failureRecorder("summary", "[useSummarySave] write failed:", () => traceRef.current, true);
      const traced = new Set<string>();
      const show = (m: Meeting, held: readonly Summary[], error?: unknown) => {
        if (meeting.current !== m) return;
        const trouble = error === undefined ? undefined : troubleOf(error);
        setWaiting(held.map(({ lang }) => ({ file: summaryFileName(lang), failed: true, ...(trouble ? { trouble } : {}) })));
      };
      const m: Meeting = {
        folder,
        written: new Set(),
        summaries: new HeldWrites<Summary>(
          ({ lang, text }) => files.mkdir(folder, { recursive: true }).then(() => files.writeTextFile(`${folder}/${summaryFileName(lang)}`, text)),
          (error, held) => {
            const { lang } = held[0];
            if (traced.has(lang)) console.error("[useSummarySave] write failed:", lang, error);
            else failures.record(error, lang);
            traced.add(lang);
            show(m, held, error);
          },
          () => m.summaries.held.length === 0 && show(m, []),
        ),
      };
      meeting.current = m;
      meetings.current.add(m);
      setWaiting([]);
    }
    const m = meeting.current;
    for (const summary of summaries) {
      if (m.written.has(summary.lang)) continue;
      m.written.add(summary.lang);
      const write = m.summaries.add(summary).finally(() => writing.current.delete(write));
      writing.current.add(write);
    }
  }, [summaries, folder, active, files]);
  const underWay = useCallback(async () => void (await Promise.all(writing.current)), []);
  const whenWritten = useCallback(() => Promise.all([...meetings.current].map((m) => m.summaries.whenWritten())).then(() => undefined), []);
  const drop = useCallback(() => {
    for (const m of meetings.current) m.summaries.drop();
    setWaiting([]);
  }, []);
  return useMemo(() => ({ underWay, waiting, whenWritten, drop }), [underWay, waiting, whenWritten, drop]);
}
