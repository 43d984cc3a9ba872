import { useCallback, useEffect, useRef } from "react";
import type { TraceFn } from "../../../audio/mute";
import { summaryFileName } from "../../../folder/names";
import { usePlatform } from "../../../platform/context";
import { failureRecorder } from "./failures";

/**
 * Each language's first summary of the meeting, written once in place; a failed write is not tried
 * again. Answers a wait for the writes under way, so an upload can take the summary along.
 */
export function useSummarySave(summaries: readonly { lang: string; text: string }[], folder: string | undefined, active: boolean, trace: TraceFn): () => Promise<void> {
  const { files } = usePlatform();
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const meeting = useRef<{ folder: string; written: Set<string>; failures: ReturnType<typeof failureRecorder> }>(undefined);
  const writing = useRef(new Set<Promise<void>>());
  useEffect(() => {
    if (!active || !folder) return;
    if (meeting.current?.folder !== folder) {
      meeting.current = { folder, written: new Set(), failures: failureRecorder("summary", "[useSummarySave] write failed:", () => traceRef.current, true) };
    }
    const m = meeting.current;
    for (const { lang, text } of summaries) {
      if (m.written.has(lang)) continue;
      m.written.add(lang);
      const write = files
        .mkdir(folder, { recursive: true })
        .then(() => files.writeTextFile(`${folder}/${summaryFileName(lang)}`, text))
        .catch((error: unknown) => m.failures.record(error, lang))
        .finally(() => writing.current.delete(write));
      writing.current.add(write);
    }
  }, [summaries, folder, active, files]);
  return useCallback(async () => void (await Promise.all(writing.current)), []);
}
