// meeting.json: keys in a fixed order, blanks left out, false and 0 kept, two-space indentation.
import type { VisualJson } from "./visual";

export const RECORDED_BY = "zemly-kest";
export const SCHEMA_VERSION = 2;

export interface MeetingRecord {
  name?: string;
  participants?: string;
  topic?: string;
  references?: string;
  /** ISO 8601 UTC with milliseconds. */
  startedAt: string;
  dual?: boolean;
  yourLang?: string;
  theirLang?: string;
  endedAt?: string;
  durationSeconds?: number;
  micMutedSeconds?: number;
  eventId?: string;
  micDevice?: string;
  appVersion?: string;
  source?: string;
  visuals?: VisualJson[];
  /** Stored as received from the calendar, keys in their order. */
  calendarEvent?: Record<string, unknown> | null;
}

const DETAILS = ["name", "participants", "topic", "references"] as const;
const STRINGS = ["yourLang", "theirLang", "endedAt"] as const;
const NUMBERS = ["durationSeconds", "micMutedSeconds"] as const;
const LATER_STRINGS = ["eventId", "micDevice", "appVersion", "source"] as const;

export function serializeMeetingJson(record: MeetingRecord): string {
  const out: Record<string, unknown> = { schemaVersion: SCHEMA_VERSION };
  for (const key of DETAILS) {
    const value = record[key]?.trim();
    if (value) out[key] = value;
  }
  out.startedAt = record.startedAt;
  if (record.dual !== undefined) out.dual = record.dual;
  for (const key of STRINGS) if (record[key]) out[key] = record[key];
  for (const key of NUMBERS) if (record[key] !== undefined) out[key] = record[key];
  for (const key of LATER_STRINGS) if (record[key]) out[key] = record[key];
  if (record.visuals && record.visuals.length > 0) out.visuals = record.visuals;
  if (record.calendarEvent) out.calendarEvent = record.calendarEvent;
  out.recordedBy = RECORDED_BY;
  return `${JSON.stringify(out, null, 2)}\n`;
}
