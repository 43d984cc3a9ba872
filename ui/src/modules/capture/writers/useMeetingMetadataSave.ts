// meeting.json: written whole (through meeting.json.tmp and a rename, so a crash never leaves a
// truncated file) 500 ms after the record last changed while the meeting works,
// once more with the final fields when it stops working, and again by `amend` when that changes it.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { writeInFolder, writeWhole } from "../../../folder/files";
import { serializeMeetingJson, type MeetingRecord } from "../../../folder/meetingJson";
import { usePlatform } from "../../../platform/context";
import { failureRecorder } from "./failures";

export const METADATA_DEBOUNCE_MS = 500;

export type FinalFields = Pick<MeetingRecord, "endedAt" | "durationSeconds" | "micMutedSeconds">;

interface Written {
  folder: string;
  path: string;
  record: MeetingRecord;
  created: boolean;
  /** meeting.json reached the folder once. */
  written: boolean;
  chain: Promise<void>;
  failures: ReturnType<typeof failureRecorder>;
}

export function useMeetingMetadataSave(
  record: MeetingRecord,
  folder: string | undefined,
  active: boolean,
  finalFields: () => FinalFields,
  trace: TraceFn,
): { amend(fields: Partial<MeetingRecord>): Promise<void>; failed: boolean; whenWritten(): Promise<void> } {
  const { files } = usePlatform();
  /** The latest write failed: meeting.json lacks the record as it is. */
  const [failed, setFailed] = useState(false);
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const latest = useRef({ record, finalFields });
  latest.current = { record, finalFields };
  const last = useRef<Written>(undefined);
  /** The folder timed writes go to; dropped by the final write. */
  const held = useRef<string>(undefined);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const write = useCallback(
    (target: string, next: MeetingRecord) => {
      let w = last.current;
      if (w?.folder !== target) {
        w = { folder: target, path: `${target}/meeting.json`, record: next, created: false, written: false, chain: Promise.resolve(), failures: failureRecorder("meeting_json", "[useMeetingMetadataSave] write failed:", () => traceRef.current) };
        last.current = w;
        setFailed(false);
      }
      const m = w;
      m.record = next;
      const text = serializeMeetingJson(next);
      m.chain = m.chain
        .then(async () => {
          if (!m.created) {
            await files.mkdir(m.folder, { recursive: true });
            m.created = true;
          }
          // A folder removed since is made again; the record is whole here.
          const write = () => writeWhole(files, m.path, text);
          await writeInFolder(files, m.folder, write, write, m.written ? m.path : undefined);
          m.written = true;
          if (last.current === m) setFailed(false);
        })
        .catch((error: unknown) => {
          m.failures.record(error);
          if (last.current === m) setFailed(true);
        });
      return m.chain;
    },
    [files],
  );

  const serialized = serializeMeetingJson(record);
  useEffect(() => {
    if (!active || !folder) return;
    held.current = folder;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (held.current) void write(held.current, latest.current.record);
    }, METADATA_DEBOUNCE_MS);
  }, [serialized, active, folder, write]);

  const wasActive = useRef(false);
  useEffect(() => {
    if (wasActive.current && !active && held.current) {
      clearTimeout(timer.current);
      void write(held.current, { ...latest.current.record, ...latest.current.finalFields() });
      held.current = undefined;
    }
    wasActive.current = active;
  }, [active, write]);

  useEffect(
    () => () => {
      clearTimeout(timer.current);
      if (held.current) void write(held.current, latest.current.record);
    },
    [write],
  );

  const amend = useCallback(
    (fields: Partial<MeetingRecord>) => {
      const w = last.current;
      if (!w) return Promise.resolve();
      const merged = { ...w.record, ...fields };
      if (serializeMeetingJson(merged) === serializeMeetingJson(w.record)) return w.chain;
      traceRef.current("save", { what: "meeting_json", at: "amend" });
      return write(w.folder, merged);
    },
    [write],
  );
  /** Settles once the latest write of meeting.json is done (or failed). */
  const whenWritten = useCallback(() => last.current?.chain ?? Promise.resolve(), []);
  return { amend, failed, whenWritten };
}
