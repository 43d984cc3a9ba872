// A meeting whose folder was renamed during it goes on in a folder made again under its own name,
// while the renamed folder keeps its start (the start of the recordings, the first pictures, a
// meeting.json that never got its end). Both folders' meeting.json carry the meeting's start to the
// millisecond, so live meetings listed with the same start are parts of one meeting.
import type { MeetingRow } from "./types";

/** Ended before unended, then the longer one: the folder the meeting went on in and ended in. */
const rank = (row: MeetingRow) => [row.ended ? 1 : 0, row.length_s ?? -1];
const outranks = (a: MeetingRow, b: MeetingRow) => {
  const [x, y] = [rank(a), rank(b)];
  return x[0] !== y[0] ? x[0] > y[0] : x[1] > y[1];
};

/** Each part's row id, mapped to the row of the folder its meeting went on in. */
export function meetingParts(rows: readonly MeetingRow[]): Map<string, MeetingRow> {
  const byStart = new Map<number, MeetingRow[]>();
  for (const row of rows) if (row.kind === "live") byStart.set(row.date, [...(byStart.get(row.date) ?? []), row]);
  const parts = new Map<string, MeetingRow>();
  for (const group of byStart.values()) {
    const main = group.reduce((best, row) => (outranks(row, best) ? row : best));
    for (const row of group) if (row !== main) parts.set(row.id, main);
  }
  return parts;
}
