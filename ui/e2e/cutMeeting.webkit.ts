// The real application started again after a meeting was cut off (the program killed during it):
// the meeting's end is completed from the times its files were last written, on the real disk,
// and the meetings list shows its length.
import { mkdirSync, readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, type App } from "./appSession";
import { until } from "./wait";

const startedAt = "2026-03-05T09:04:07.500Z";
const start = Date.parse(startedAt);
/** meeting.json as the application writes it while the meeting runs, with `end` where the end goes. */
const meetingJson = (end: Record<string, unknown> = {}) =>
  `${JSON.stringify({ schemaVersion: 2, name: "Cut off", startedAt, dual: true, yourLang: "no", theirLang: "en", ...end, appVersion: "0.1.0", recordedBy: "zemly-kest" }, null, 2)}\n`;
/** Each file with the time it was last written, in milliseconds after the start. */
const FILES: [string, string, number][] = [
  ["meeting.json", meetingJson(), 600],
  ["transcript.txt", "[09:05:30] YOU: the last line before the crash\n", 83_000],
  ["audio_you.mp3", "the sound recorded up to the chunk in flight", 95_000],
  // Written by the storage sync at the next start, long after the meeting.
  ["storage-sync.json", "{}", 3_600_000],
];

let app: App;
let folder: string;
/** The modification times of the folder's files other than meeting.json. */
const othersModified = () => readdirSync(folder).filter((name) => name !== "meeting.json").map((name) => [name, statSync(join(folder, name)).mtimeMs]);
let before: ReturnType<typeof othersModified>;

beforeAll(async () => {
  app = await startApp((documents) => {
    folder = join(documents, "Zemly", "events", "cut-off_2026-03-05_090407");
    mkdirSync(folder, { recursive: true });
    for (const [name, content, after] of FILES) {
      writeFileSync(join(folder, name), content);
      utimesSync(join(folder, name), new Date(start + after), new Date(start + after));
    }
    before = othersModified();
  });
});

afterAll(async () => {
  await app?.stop();
});

test("a meeting cut off gets its end from its files at the next start; nothing else in its folder changes", async () => {
  const text = () => readFileSync(join(folder, "meeting.json"), "utf8");
  await until(() => text().includes("endedAt"), "the end in meeting.json");
  expect(text()).toBe(meetingJson({ endedAt: "2026-03-05T09:05:42.500Z", durationSeconds: 95 }));
  expect(othersModified()).toEqual(before);
  for (const [name, content] of FILES.slice(1)) expect(readFileSync(join(folder, name), "utf8"), name).toBe(content);

  const row = await app.session.run<string>(`
    [...document.querySelectorAll('nav[aria-label="Modules"] button')].find((b) => b.textContent === "Meetings").click();
    let row;
    while (!(row = document.querySelector('ul[aria-label="Meeting list"] > li'))?.textContent.includes("2 min")) await new Promise((r) => setTimeout(r, 50));
    return row.textContent;
  `);
  expect(row).toContain("Cut off");
});
