// What the home page says of a meeting found cut off when the page started (the application or the
// page died during it), once its end was completed from its files: its name, its end and the files
// the disk kept.
import type { MeetingRecord } from "../../../folder/meetingJson";
import { UPLOAD_ROOT } from "../../../folder/names";
import type { Files } from "../../../platform/platform";

export interface CutOffMeeting {
  folder: string;
  /** The meeting's title, else its folder's name. */
  name: string;
  endedAt: Date;
  /** The folder's files by name, sorted. */
  kept: string[];
  /** The user quit Zemly while some of the meeting's writes waited for the disk. */
  quit: boolean;
}

export async function readCutOff(files: Files, folder: string, quit: boolean): Promise<CutOffMeeting> {
  const path = `${UPLOAD_ROOT}/${folder}`;
  const [record, entries] = await Promise.all([files.readTextFile(`${path}/meeting.json`).then((text) => JSON.parse(text) as MeetingRecord), files.readDir(path)]);
  const kept = entries.filter((entry) => entry.isFile && !entry.name.endsWith(".tmp")).map((entry) => entry.name);
  return { folder, name: record.name?.trim() || folder, endedAt: new Date(record.endedAt!), kept: kept.sort(), quit };
}
