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
import { failureRecorder, type HeldFile } from "./failures";

export const METADATA_DEBOUNCE_MS = 500;

export type FinalFields = Pick<MeetingRecord, "endedAt" | "durationSeconds" | "micMutedSeconds">;

interface Written {
  folder: string;
  path: string;
  record: MeetingRecord;
  created: boolean;
  /** meeting.json reached the folder once. */
  written: boolean;
  /** Why the latest write failed: the record waits to be written again. */
  held: WriteTrouble | undefined;
  /** Writes handed to the chain and not ended yet. */
  underWay: number;
  retry: ReturnType<typeof setTimeout> | undefined;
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
  /** A write of this meeting's record or of one before is under way or held. */
  pending: boolean;
  /** The meeting.json of meetings before this one that wait for the disk. */
  earlier: HeldFile[];
  /** Settles once the record of every meeting as it is reached the disk (or was dropped). */
  whenWritten(): Promise<void>;
  /** Tries no failed write any more. */
  drop(): void;
} {
  const { files } = usePlatform();
  /** Bumped whenever a write ends, so the render reads the meetings' states again. */
  const [, setRound] = useState(0);
  /** The meetings whose records may still wait for the disk, the latest among them. */
  const meetings = useRef(new Set<Written>());
  const [settled] = useState(() => new Settled(() => [...meetings.current].some((m) => m.held !== undefined)));
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const latest = useRef({ record, finalFields });
  latest.current = { record, finalFields };
  const last = useRef<Written>(undefined);
  /** The folder timed writes go to; dropped by the final write. */
  const held = useRef<string>(undefined);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const write = useCallback(
    (target: string, next: MeetingRecord): Promise<void> => {
      let w = last.current?.folder === target ? last.current : [...meetings.current].find((m) => m.folder === target);
      if (!w) {
        w = {
          folder: target,
          path: `${target}/meeting.json`,
          record: next,
          created: false,
          written: false,
          held: undefined,
          underWay: 0,
          retry: undefined,
          chain: Promise.resolve(),
          failures: failureRecorder("meeting_json", "[useMeetingMetadataSave] write failed:", () => traceRef.current),
        };
        last.current = w;
        meetings.current.add(w);
      }
      const m = w;
      m.record = next;
      m.underWay += 1;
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
          if (m.record === next) m.held = undefined;
        })
        .catch((error: unknown) => {
          m.failures.record(error);
          if (m.record !== next) return;
          // Tried again until the disk takes it, also once the meeting is over and another began.
          m.held = troubleOf(error);
          m.retry ??= setTimeout(() => {
            m.retry = undefined;
            if (m.held !== undefined) void write(m.folder, m.record);
          }, HELD_RETRY_MS);
        })
        .finally(() => {
          m.underWay -= 1;
          if (m !== last.current && m.underWay === 0 && m.held === undefined) meetings.current.delete(m);
          settled.check();
          setRound((n) => n + 1);
        });
      setRound((n) => n + 1);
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
  const whenWritten = useCallback(() => Promise.all([...meetings.current].map((m) => m.chain)).then(() => settled.wait()), [settled]);
  const drop = useCallback(() => {
    for (const m of meetings.current) {
      clearTimeout(m.retry);
      m.retry = undefined;
      m.held = undefined;
    }
    settled.check();
    setRound((n) => n + 1);
  }, [settled]);
  const now = last.current;
  return {
    amend,
    failed: now?.held !== undefined,
    ...(now?.held ? { trouble: now.held } : {}),
    pending: [...meetings.current].some((m) => m.underWay > 0 || m.held !== undefined),
    earlier: [...meetings.current].filter((m) => m !== now && m.held !== undefined).map((m) => ({ path: m.path, trouble: m.held! })),
    whenWritten,
    drop,
  };
}
