// Meetings whose meeting.json never got its end: the page that ran them, or the whole application,
// ended mid-meeting (a crash, a kill). No page runs them any more, so their end is completed from what
// reached the disk: the last change of any of the folder's files. Nothing else in the folder changes.
import type { DirEntry, Files } from "../platform/platform";
import { writeWhole } from "./files";
import { serializeMeetingJson, type MeetingRecord } from "./meetingJson";
import { UPLOAD_ROOT } from "./names";

const MEETING_JSON = "meeting.json";

const cutOff = (record: MeetingRecord) => !record.endedAt && record.durationSeconds === undefined && !record.source;

/**
 * The record with `endedAt` and `durationSeconds` taken from the latest change among the folder's
 * files (never before the start); undefined when the meeting is not cut off: it has an end or a
 * length already, or is not a recorded meeting (an uploaded file has no end), or its start cannot
 * be read.
 */
export function completedEnd(record: MeetingRecord, entries: readonly DirEntry[]): MeetingRecord | undefined {
  if (!cutOff(record)) return undefined;
  const started = Date.parse(record.startedAt);
  if (Number.isNaN(started)) return undefined;
  const changes = entries.flatMap((entry) => (entry.isFile && entry.modifiedAt !== undefined ? [entry.modifiedAt] : []));
  const last = Math.max(started, ...changes);
  return { ...record, endedAt: new Date(last).toISOString(), durationSeconds: Math.round((last - started) / 1000) };
}

export interface CompletedMeeting {
  /** The meeting's folder name under the events folder. */
  folder: string;
  record: MeetingRecord;
  /** The files the folder holds, by name, sorted. */
  kept: string[];
}

/**
 * Completes the end of every meeting in the events folder whose meeting.json has none, and answers
 * them. Call it only while no meeting runs: a meeting under way has no end yet either. A folder that
 * cannot be read or written is left as it is.
 */
export async function completeUnfinishedMeetings(files: Files): Promise<CompletedMeeting[]> {
  const folders = await files.readDir(UPLOAD_ROOT).catch((): DirEntry[] => []);
  const completed: CompletedMeeting[] = [];
  for (const folder of folders.filter((entry) => entry.isDirectory)) {
    const path = `${UPLOAD_ROOT}/${folder.name}`;
    try {
      const found = JSON.parse(await files.readTextFile(`${path}/${MEETING_JSON}`)) as MeetingRecord;
      if (!cutOff(found)) continue;
      const entries = await files.readDir(path);
      const record = completedEnd(found, entries);
      if (!record) continue;
      await writeWhole(files, `${path}/${MEETING_JSON}`, serializeMeetingJson(record));
      const kept = entries.filter((entry) => entry.isFile && !entry.name.endsWith(".tmp")).map((entry) => entry.name);
      completed.push({ folder: folder.name, record, kept: kept.sort() });
    } catch {
      // Left as it is: the next start tries again.
    }
  }
  return completed;
}

const runs = new WeakMap<Files, Promise<CompletedMeeting[]>>();

/** completeUnfinishedMeetings once for these files (one page's platform), however often asked. */
export function completeUnfinishedMeetingsOnce(files: Files): Promise<CompletedMeeting[]> {
  let run = runs.get(files);
  if (!run) {
    run = completeUnfinishedMeetings(files);
    runs.set(files, run);
  }
  return run;
}
