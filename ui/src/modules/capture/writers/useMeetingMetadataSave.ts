// meeting.json: written whole (through meeting.json.tmp and a rename, so a crash never leaves a
// truncated file) 500 ms after the record last changed while the meeting works,
// once more with the final fields when it stops working, and again by `amend` when that changes it.
// A write the disk does not take is tried again, with the record as it is then, until it does.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { writeInFolder, writeWhole } from "../../../folder/files";
import { HELD_RETRY_MS, Settled, troubleOf, type WriteTrouble } from "../../../folder/held";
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
  /** The latest write failed: the record waits to be written again. */
  held: boolean;
  chain: Promise<void>;
  failures: ReturnType<typeof failureRecorder>;
}

export function useMeetingMetadataSave(
  record: MeetingRecord,
  folder: string | undefined,
  active: boolean,
  finalFields: () => FinalFields,
  trace: TraceFn,
): {
  amend(fields: Partial<MeetingRecord>): Promise<void>;
  failed: boolean;
  /** Why the latest write failed; it is tried again every HELD_RETRY_MS until the disk takes it. */
  trouble?: WriteTrouble;
  /** Settles once the record as it is reached the disk (or was dropped). */
  whenWritten(): Promise<void>;
  /** Tries a failed write no more. */
  drop(): void;
} {
  const { files } = usePlatform();
  /** The latest write failed (and why): meeting.json lacks the record as it is. */
  const [failure, setFailure] = useState<WriteTrouble>();
  const retry = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [settled] = useState(() => new Settled(() => last.current?.held === true));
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
        w = {
          folder: target,
          path: `${target}/meeting.json`,
          record: next,
          created: false,
          written: false,
          held: false,
          chain: Promise.resolve(),
          failures: failureRecorder("meeting_json", "[useMeetingMetadataSave] write failed:", () => traceRef.current),
        };
        last.current = w;
        setFailure(undefined);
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
          if (m.record !== next) return;
          m.held = false;
          settled.check();
          if (last.current === m) setFailure(undefined);
        })
        .catch((error: unknown) => {
          m.failures.record(error);
          if (m.record !== next) return;
          // Tried again until the disk takes it, also once the meeting is over.
          m.held = true;
          retry.current ??= setTimeout(() => {
            retry.current = undefined;
            if (m.held && last.current === m) void write(m.folder, m.record);
          }, HELD_RETRY_MS);
          if (last.current === m) setFailure(troubleOf(error));
        });
      return m.chain;
    },
    [files, settled],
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
  const whenWritten = useCallback(() => (last.current?.chain ?? Promise.resolve()).then(() => settled.wait()), [settled]);
  const drop = useCallback(() => {
    clearTimeout(retry.current);
    retry.current = undefined;
    if (last.current) last.current.held = false;
    settled.check();
    setFailure(undefined);
  }, [settled]);
  return { amend, failed: failure !== undefined, ...(failure ? { trouble: failure } : {}), whenWritten, drop };
}
