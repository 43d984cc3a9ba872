// A meeting cut off before its end was written (the application or its page died during it, or the
// user quit while its end waited for the disk): its end is the moment its recording stopped, as its
// trace tells, else the moment the page that ran it ended, as the application that held the meeting
// tells, else, conservatively, the last time one of its own files was written, which is no later
// than the moment it was cut off. Only its meeting.json changes.
import type { DirEntry, Files } from "../platform/platform";
import { tracePath } from "../trace/trace";
import { writeWhole } from "./files";
import { RECORDED_BY, serializeMeetingJson, type MeetingRecord } from "./meetingJson";
import { meetingFolderName, UNTITLED_SESSION_NAME, UPLOAD_ROOT } from "./names";
import { recordingEnd, recordingMarks } from "./recordings";

/** Files that others write into a meeting's folder after the meeting: their times say nothing of its end. */
const WRITTEN_LATER = new Set(["storage-sync.json", "storage-sync.journal", "zemly-account.json"]);

/**
 * A meeting that did not run on this computer and one of whose files changed more recently than
 * this may still be written, by another Zemly on the same Documents (a synced folder): the sweep
 * leaves it alone until it has been quiet this long. A running meeting's recordings are written
 * every few seconds.
 */
export const QUIET_BEFORE_COMPLETING_MS = 5 * 60_000;

/** The latest modification among a meeting folder's own files; -Infinity when none has a time. */
function lastWritten(entries: readonly DirEntry[]): number {
  return Math.max(...entries.flatMap((entry) => (entry.isFile && entry.modifiedAt !== undefined && !WRITTEN_LATER.has(entry.name) ? [entry.modifiedAt] : [])));
}

/**
 * The record of a live meeting recorded here that never got its end (nor a length) and started
 * before `startedBefore` (this run's own meetings are left alone); undefined for anything else,
 * and for a meeting.json that is not exactly as this application writes it, so that completing it
 * changes nothing but its end.
 */
export function unendedMeeting(meetingJson: string, startedBefore: number): MeetingRecord | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(meetingJson);
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
  const fields = parsed as Record<string, unknown>;
  if (fields.recordedBy !== RECORDED_BY || "endedAt" in fields || "durationSeconds" in fields || "source" in fields) return undefined;
  const record = parsed as MeetingRecord;
  if (serializeMeetingJson(record) !== meetingJson || !(Date.parse(record.startedAt) < startedBefore)) return undefined;
  return record;
}

/**
 * meeting.json of an unended meeting with `endedAt` and `durationSeconds` from `recordedEnd`, the
 * moment its recording stopped or its page ended, when known and not before the start, else from
 * the latest modification among the files of its folder (`entries`); undefined when there is
 * neither, or the folder holds a meeting imported from a link.
 */
export function completedMeetingEnd(record: MeetingRecord, entries: readonly DirEntry[], recordedEnd?: number): string | undefined {
  if (entries.some((entry) => entry.name === "import.json")) return undefined;
  const start = Date.parse(record.startedAt);
  const end = recordedEnd !== undefined && recordedEnd >= start ? recordedEnd : lastWritten(entries);
  if (!(end >= start)) return undefined;
  return serializeMeetingJson({ ...record, endedAt: new Date(end).toISOString(), durationSeconds: Math.round((end - start) / 1000) });
}

/**
 * Whether the folder holds the first part of a meeting whose folder was renamed while it ran: the
 * meeting went on in a folder made again under the name it started with, whose meeting.json has the
 * same start. The part never ends on its own, and it was not cut off.
 */
async function renamedPart(files: Files, folder: string, record: MeetingRecord): Promise<boolean> {
  const own = meetingFolderName(record.name?.trim() || UNTITLED_SESSION_NAME, new Date(record.startedAt));
  if (own === folder) return false;
  const rest = await files.readTextFile(`${UPLOAD_ROOT}/${own}/meeting.json`).catch(() => "");
  try {
    return (JSON.parse(rest) as Partial<MeetingRecord>).startedAt === record.startedAt;
  } catch {
    return false;
  }
}

/** What a sweep goes by. */
export interface SweepBounds {
  /** Meetings that started later are this run's own and left alone. */
  startedBefore: number;
  /** The time of the sweep, against which a meeting's files count as changed lately. */
  now: number;
  /** The folders of meetings this computer ran: no other Zemly writes them, so they need no quiet. */
  ranHere: ReadonlySet<string>;
  /** Only these folders, when given. */
  only?: ReadonlySet<string>;
  /**
   * Whether another running Zemly (a second login on the same home) holds the meeting: it is that
   * one's, still running, and left alone whatever this one's notes say; another look later.
   */
  heldElsewhere?(folder: string): Promise<boolean>;
  /**
   * When the page that ran the meeting ended (milliseconds since 1970), when it ran in this
   * application and its page died: the sound it had not written yet died with it, and the meeting
   * ran until then, not only until its files were last written.
   */
  pageEnded?(folder: string): Promise<number | undefined>;
}

/**
 * Completes the end of the meeting in `folder` (a folder name in the events folder) when it was
 * cut off: answers "completed" when it did; "recent" when it was left alone because another running
 * Zemly holds it, or it did not run here and one of its files changed within
 * QUIET_BEFORE_COMPLETING_MS; "left" otherwise.
 */
async function completeMeetingEnd(files: Files, folder: string, bounds: SweepBounds): Promise<"completed" | "recent" | "left"> {
  const path = `${UPLOAD_ROOT}/${folder}/meeting.json`;
  const record = unendedMeeting(await files.readTextFile(path), bounds.startedBefore);
  if (!record || (await renamedPart(files, folder, record))) return "left";
  if (await bounds.heldElsewhere?.(folder)) return "recent";
  const entries = await files.readDir(`${UPLOAD_ROOT}/${folder}`);
  if (!bounds.ranHere.has(folder) && bounds.now - lastWritten(entries) < QUIET_BEFORE_COMPLETING_MS) return "recent";
  const trace = await files.readTextFile(tracePath(folder)).catch(() => "");
  const completed = completedMeetingEnd(record, entries, recordingEnd(recordingMarks(trace)) ?? (await bounds.pageEnded?.(folder)));
  if (completed === undefined) return "left";
  await writeWhole(files, path, completed);
  return "completed";
}

export interface Sweep {
  /** The folders whose meeting's end was completed. */
  completed: string[];
  /** The folders of unended meetings left alone because their files changed lately: worth another look later. */
  recent: string[];
}

/**
 * Completes the end of every meeting in the events folder that was cut off, within `bounds`. A
 * folder that cannot be read or written is left as it is.
 */
export async function completeCutMeetings(files: Files, bounds: SweepBounds): Promise<Sweep> {
  const sweep: Sweep = { completed: [], recent: [] };
  for (const entry of await files.readDir(UPLOAD_ROOT).catch(() => [])) {
    if (!entry.isDirectory || (bounds.only && !bounds.only.has(entry.name))) continue;
    const outcome = await completeMeetingEnd(files, entry.name, bounds).catch(() => "left" as const);
    if (outcome !== "left") sweep[outcome].push(entry.name);
  }
  return sweep;
}
