// Meeting folders as the application writes them, for the index program to read: a summary, for
// one, is saved exactly as received, without a line end.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A plain PNG of one colour. */
export function solidPng(width: number, height: number, rgb: [number, number, number]): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(pixels)), chunk("IEND", Buffer.alloc(0))]);
}

export interface FixtureMeeting {
  folder: string;
  name: string;
  startedAt: string;
  durationSeconds: number;
  participants?: string;
  files: Record<string, string | Buffer>;
}

export const FIXTURE_MEETINGS: FixtureMeeting[] = [
  {
    folder: "Budget review 2026-03-02 10-00",
    name: "Budget review",
    startedAt: "2026-03-02T10:00:00.000Z",
    durationSeconds: 2700,
    participants: "Ann Berg, Ola Dahl",
    files: {
      "transcript.txt": Array.from({ length: 60 }, (_, i) => `[10:${String(i).padStart(2, "0")}:00] YOU: line ${i + 1} of the review`).join("\n").replace("line 40 of the review", "the flamingo budget needs a second look") + "\n",
      "notes.txt": "[10:05:00] Ask finance about the travel costs\n",
    },
  },
  {
    folder: "Design sync 2026-03-05 14-00",
    name: "Design sync",
    startedAt: "2026-03-05T14:00:00.000Z",
    durationSeconds: 1500,
    files: {
      "transcript.txt": "[14:00:10] THEM: the new colours look calm\n[14:01:00] YOU: ship them on Friday\n",
      "visual.txt": "[14:02:00] photo_01.png: A whiteboard with sketches ¶ three screens side by side ¶ photo, sharp\n",
      "photo_01.png": solidPng(800, 600, [30, 120, 200]),
    },
  },
  {
    folder: "Hiring plan 2026-03-09 09-30",
    name: "Hiring plan",
    startedAt: "2026-03-09T09:30:00.000Z",
    durationSeconds: 3900,
    participants: "Kari Lie",
    files: { "transcript.txt": `# Meeting: Hiring plan\n# Participants: Kari Lie\n# Topic: Spring hiring\n${"-".repeat(40)}\n[09:30:00] YOU: two engineers this spring\n` },
  },
  {
    folder: "Customer call 2026-03-11 16-00",
    name: "Customer call",
    startedAt: "2026-03-11T16:00:00.000Z",
    durationSeconds: 600,
    files: { "transcript.txt": "[16:00:00] THEM: the export works well\n", "summary_en.txt": "The customer is happy with the export.\nThey want it weekly." },
  },
  {
    folder: "Retro 2026-03-13 13-00",
    name: "Retro",
    startedAt: "2026-03-13T13:00:00.000Z",
    durationSeconds: 1800,
    files: {
      "notes.txt": `[13:10:00] Fewer meetings on Mondays\n[13:12:00] Board: https://example.com/${"q".repeat(3000)}\n`,
      "transcript.txt": `[13:05:00] THEM: the longest word ${"w".repeat(3000)}\n`,
    },
  },
  {
    folder: "Roadmap 2026-03-16 11-00",
    name: "Roadmap",
    startedAt: "2026-03-16T11:00:00.000Z",
    durationSeconds: 5400,
    files: { "transcript.txt": "[11:00:00] YOU: search comes first\n" },
  },
];

export function writeFixtures(documents: string, meetings = FIXTURE_MEETINGS): void {
  for (const meeting of meetings) {
    const folder = join(documents, "Zemly", "events", meeting.folder);
    mkdirSync(folder, { recursive: true });
    const json = { recordedBy: "zemly-kest", name: meeting.name, startedAt: meeting.startedAt, durationSeconds: meeting.durationSeconds, participants: meeting.participants ?? "" };
    writeFileSync(join(folder, "meeting.json"), JSON.stringify(json));
    for (const [name, content] of Object.entries(meeting.files)) writeFileSync(join(folder, name), content);
  }
}
