// What the home page says of a meeting found cut off when the page started (the application or the
// page died during it), once its end was completed from its files: its name, its end, the files the
// disk kept whole, and each recording that holds less sound than was recorded (what the recorder had
// not written yet died with the page).
import { mp3Seconds } from "../../../audio/mp3Format";
import type { MeetingRecord } from "../../../folder/meetingJson";
import { recordingMarks } from "../../../folder/recordings";
import { UPLOAD_ROOT } from "../../../folder/names";
import type { DirEntry, Files } from "../../../platform/platform";
import { tracePath } from "../../../trace/trace";

/** A recording with less sound on disk than was recorded. */
export interface ShortRecording {
  file: string;
  /** The sound the file holds. */
  seconds: number;
  /** From the recording's start to the meeting's end. */
  recordedSeconds: number;
}

export interface CutOffMeeting {
  folder: string;
  /** The meeting's title, else its folder's name. */
  name: string;
  endedAt: Date;
  /** The folder's files that hold what was written into them, by name, sorted. */
  kept: string[];
  /** The recordings that miss part of their sound, by name. */
  short: ShortRecording[];
  /** How the meeting's last writes were given up: quit or cleared by the user while they waited for the disk; none when Zemly stopped. */
  leftBy: "quit" | "cleared" | undefined;
  /** The files whose writes still waited for the disk when Zemly ended: they miss what was written last. */
  missing: string[];
}

/** How a meeting's end came about, from the notes this computer kept. */
export interface EndNotes {
  leftBy: CutOffMeeting["leftBy"];
  missing: string[];
}

/** When each recording of the meeting started, from the meeting's trace: the first start of each file. */
export function recordingStarts(trace: string): Map<string, number> {
  const starts = new Map<string, number>();
  for (const { at, what, target } of recordingMarks(trace)) if (what === "start" && !starts.has(target)) starts.set(target, at);
  return starts;
}

/**
 * The recordings of a meeting that ended at `endedAt` whose files hold less sound than was recorded,
 * to the second: each recording the trace saw start, and each MP3 in the folder (started, when the
 * trace does not say, with the meeting). A recording with no file holds nothing.
 */
export function shortRecordings(entries: readonly DirEntry[], starts: ReadonlyMap<string, number>, startedAt: number, endedAt: number): ShortRecording[] {
  const names = new Set([...starts.keys(), ...entries.filter((entry) => entry.isFile && entry.name.endsWith(".mp3")).map((entry) => entry.name)]);
  return [...names].sort().flatMap((file) => {
    const seconds = mp3Seconds(entries.find((entry) => entry.name === file)?.size ?? 0);
    const recordedSeconds = Math.max(0, (endedAt - (starts.get(file) ?? startedAt)) / 1000);
    return Math.round(seconds) < Math.round(recordedSeconds) ? [{ file, seconds, recordedSeconds }] : [];
  });
}

export async function readCutOff(files: Files, folder: string, { leftBy, missing }: EndNotes): Promise<CutOffMeeting> {
  const path = `${UPLOAD_ROOT}/${folder}`;
  const [record, entries, trace] = await Promise.all([
    files.readTextFile(`${path}/meeting.json`).then((text) => JSON.parse(text) as MeetingRecord),
    files.readDir(path),
    files.readTextFile(tracePath(folder)).catch(() => ""),
  ]);
  const endedAt = new Date(record.endedAt!);
  const short = shortRecordings(entries, recordingStarts(trace), Date.parse(record.startedAt), endedAt.getTime());
  const kept = entries.filter((entry) => entry.isFile && !entry.name.endsWith(".tmp") && !short.some((s) => s.file === entry.name)).map((entry) => entry.name);
  return { folder, name: record.name?.trim() || folder, endedAt, kept: kept.sort(), short, leftBy, missing };
}

/** What the card says of how the meeting ended: quit, cleared, ended with writes waiting, or stopped. */
export function cutOffKey({ leftBy, missing }: Pick<CutOffMeeting, "leftBy" | "missing">): string {
  if (leftBy === "quit") return "capture.home.cutOffQuit";
  if (leftBy === "cleared") return "capture.home.cutOffCleared";
  return missing.length > 0 ? "capture.home.cutOffEnded" : "capture.home.cutOffKept";
}

/** ‘audio_you.mp3: 14 s of 29 s’. */
export const shortWords = ({ file, seconds, recordedSeconds }: ShortRecording) => `${file}: ${Math.round(seconds)} s of ${Math.round(recordedSeconds)} s`;
