// Timed lines: the format of transcripts, translations, notes and visual.txt.
import { localClock } from "./names";

export interface TimedEntry {
  at: Date;
  text: string;
}

/** "[HH:MM:SS] " + optional "LABEL: " + trimmed text + "\n"; inner line breaks stay (continuation lines). */
export function timedLine(text: string, time: Date, label?: string): string {
  return `[${localClock(time)}] ${label ? `${label.toUpperCase()}: ` : ""}${text.trim()}\n`;
}

/** A translated line, prefixed "[src 12,13] " when the ids of its source lines are known. */
export function translatedLine(text: string, time: Date, sourceIds?: readonly number[]): string {
  const prefix = sourceIds && sourceIds.length > 0 ? `[src ${sourceIds.join(",")}] ` : "";
  return timedLine(`${prefix}${text.trim()}`, time);
}

// The rest of the line is the text, whatever it holds (dotAll: a plain "." would also stop at
// U+2028 in a typed note); only a line that still ends in a carriage return starts no entry.
const ENTRY_START = /^\[(\d\d):(\d\d):(\d\d)\] (.*)$/s;

/** Entries of a timed-line text, their times taken on `day` (local). Lines before the first entry are dropped. */
export function parseTimedLines(text: string, day: Date): TimedEntry[] {
  const lines = text.split("\n");
  if (lines.at(-1) === "") lines.pop();
  const entries: TimedEntry[] = [];
  for (const line of lines) {
    const start = line.endsWith("\r") ? null : ENTRY_START.exec(line);
    if (start) {
      const at = new Date(day);
      at.setHours(Number(start[1]), Number(start[2]), Number(start[3]), 0);
      entries.push({ at, text: start[4] });
    } else if (entries.length > 0) {
      entries[entries.length - 1].text += `\n${line}`;
    }
  }
  return entries;
}

/** notes.txt: one timed line per block that is not blank; empty when all are. */
export function notesText(blocks: readonly TimedEntry[]): string {
  return blocks
    .filter((block) => block.text.trim() !== "")
    .map((block) => timedLine(block.text, block.at))
    .join("");
}

export interface MeetingDetails {
  name: string;
  participants: string;
  topic: string;
  references: string;
}

/** The transcript's header: the details that are not blank, then 40 dashes; empty when all are blank. */
export function transcriptHeader(details: MeetingDetails): string {
  const lines = [
    ["Meeting", details.name.trim()],
    ["Participants", details.participants.trim()],
    ["Topic", details.topic.trim()],
    ["References", details.references.trim().replace(/\s*\n\s*/g, ", ")],
  ]
    .filter(([, value]) => value !== "")
    .map(([label, value]) => `# ${label}: ${value}\n`);
  return lines.length === 0 ? "" : `${lines.join("")}${"-".repeat(40)}\n`;
}
