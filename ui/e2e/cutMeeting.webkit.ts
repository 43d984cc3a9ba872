// The real application started again after a meeting was cut off (the program killed during it):
// the meeting's end is completed from the times its files were last written, on the real disk; the
// home page names the recording that holds less sound than was recorded, and so does the meeting's
// trace; and the meetings list shows its length. The agenda typed before it, left in the draft as
// the program died before it emptied it, goes into no other meeting.
import { mkdirSync, readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, startSecond, type App } from "./appSession";
import { HELPERS } from "./meetingApp";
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
  ["notes.txt", "[09:03:50] Agenda: budget\n[09:05:00] Decided: yes\n", 60_000],
  // 40 s of sound (48 kbps): what the recorder had written when the program died.
  ["audio_you.mp3", "\0".repeat(40 * 6_000), 95_000],
  // Written by the storage sync at the next start, long after the meeting.
  ["storage-sync.json", "{}", 3_600_000],
];

/** The meeting's trace: its recording started 2 s after the meeting. */
const TRACE = `${JSON.stringify({ t: new Date(start + 2_000).toISOString(), type: "recording", data: { at: "start", target: "audio_you.mp3" } })}\n`;

let app: App;
let folder: string;
let draft: string;
let trace: string;
/** The modification times of the folder's files other than meeting.json. */
const othersModified = () => readdirSync(folder).filter((name) => name !== "meeting.json").map((name) => [name, statSync(join(folder, name)).mtimeMs]);
let before: ReturnType<typeof othersModified>;

beforeAll(async () => {
  app = await startApp((documents) => {
    folder = join(documents, "Zemly", "events", "cut-off_2026-03-05_090407");
    mkdirSync(folder, { recursive: true });
    mkdirSync(join(documents, "Zemly", "logs"));
    trace = join(documents, "Zemly", "logs", "cut-off_2026-03-05_090407.jsonl");
    writeFileSync(trace, TRACE);
    for (const [name, content, after] of FILES) {
      writeFileSync(join(folder, name), content);
      utimesSync(join(folder, name), new Date(start + after), new Date(start + after));
    }
    before = othersModified();
    draft = join(documents, "Zemly", "notes-draft.txt");
    writeFileSync(draft, "[09:03:50] Agenda: budget\n");
    utimesSync(draft, new Date(start - 17_000), new Date(start - 17_000));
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

  const card = await app.session.run<string>(`
    let card;
    while (!(card = document.querySelector('section[aria-label="Meeting cut off"]'))) await new Promise((r) => setTimeout(r, 50));
    return card.textContent;
  `);
  expect(card).toContain("Kept what reached the disk: meeting.json, notes.txt, storage-sync.json, transcript.txt.Only part of the sound reached the disk: audio_you.mp3: 40 s of 93 s.");
  // The line goes to the trace after the card shows: wait for it on a slow machine.
  await until(() => readFileSync(trace, "utf8").trim().length > TRACE.trim().length, "the short recording in the meeting's trace");
  const added = readFileSync(trace, "utf8").slice(TRACE.length).trim().split("\n").map((line) => JSON.parse(line));
  expect(added).toEqual([{ t: expect.any(String), type: "recording_short", data: { file: "audio_you.mp3", seconds: 40, recordedSeconds: 93 } }]);

  const row = await app.session.run<string>(`
    [...document.querySelectorAll('nav[aria-label="Modules"] button')].find((b) => b.textContent === "Meetings").click();
    let row;
    while (!(row = document.querySelector('ul[aria-label="Meeting list"] > li'))?.textContent.includes("2 min")) await new Promise((r) => setTimeout(r, 50));
    return row.textContent;
  `);
  expect(row).toContain("Cut off");
});

test("the agenda the cut-off meeting's notes hold is emptied from the draft and not loaded into the next meeting's notes", async () => {
  await until(() => readFileSync(draft, "utf8") === "", "the draft emptied");
  const notes = await app.session.run<string>(`${HELPERS}
    button("Home", nav()).click();
    (await wait(() => button("Start meeting"), "the home page's Start meeting")).click();
    return (await wait(() => field("Notes"), "the notes field")).value;
  `);
  expect(notes).toBe("");
});

// A second login on the same computer starts a second Zemly on the same home (a session bus of its
// own). A meeting the first one runs is the first one's: the second's start leaves it unended, with
// no card and no lines in its trace, while it completes a meeting no running Zemly holds.
test("a meeting another running Zemly holds is left alone by a second Zemly's start; one no Zemly holds is completed", async () => {
  const documents = join(app.home, "Documents");
  const now = Date.now();
  const meetings = { "Alpha live": "alpha-live_2026-12-01_090000", "Beta gone": "beta-gone_2026-12-01_090000" };
  const [held, free] = Object.values(meetings);
  const quietSince = new Date(now - 3_600_000);
  const written = (name: string) => `${JSON.stringify({ schemaVersion: 2, name, startedAt: new Date(now).toISOString(), dual: true, yourLang: "no", theirLang: "en", appVersion: "0.1.0", recordedBy: "zemly-kest" }, null, 2)}\n`;
  const trace = (folder: string) => join(documents, "Zemly", "logs", `${folder}.jsonl`);
  for (const [what, folder] of Object.entries(meetings)) {
    const at = join(documents, "Zemly", "events", folder);
    mkdirSync(at);
    writeFileSync(join(at, "meeting.json"), written(what));
    writeFileSync(join(at, "audio_you.mp3"), "\0".repeat(6_000));
    for (const name of ["meeting.json", "audio_you.mp3"]) utimesSync(join(at, name), quietSince, quietSince);
    const mark = (after: number, mark: string) => JSON.stringify({ t: new Date(now + after).toISOString(), type: "recording", data: { at: mark, target: "audio_you.mp3" } });
    writeFileSync(trace(folder), `${mark(1_000, "start")}\n${mark(30_000, "stop")}\n`);
  }
  const traceBefore = readFileSync(trace(held), "utf8");
  // The first Zemly runs the meeting: its native side holds it, as for a meeting that went live.
  const answer = await app.session.run<number>(`return (await fetch("zemly://localhost/__ipc/hold_meeting", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ folder: args[0] }) })).status;`, held);
  expect(answer).toBe(200);

  const second = await startSecond(app);
  try {
    const cards = await second.session.run<string>(`
      let card;
      while (!(card = document.querySelector('section[aria-label="Meeting cut off"]'))?.textContent.includes("Beta gone")) await new Promise((r) => setTimeout(r, 50));
      return [...document.querySelectorAll('section[aria-label="Meeting cut off"]')].map((c) => c.textContent).join("|");
    `);
    expect(cards).not.toContain("Alpha live");
    const read = (folder: string) => JSON.parse(readFileSync(join(documents, "Zemly", "events", folder, "meeting.json"), "utf8"));
    expect(read(free).endedAt).toBe(new Date(now + 30_000).toISOString());
    expect(read(held).endedAt).toBeUndefined();
    expect(readFileSync(trace(held), "utf8")).toBe(traceBefore);
  } finally {
    await second.stop();
  }
});

// The notes typed before a meeting are kept on disk by one Zemly: the second on the same home
// neither loads nor replaces the first's draft, and says that its own stay in its window.
test("the draft typed in the first Zemly stays on disk and on its screen while a second Zemly's typing stays in the second's window", async () => {
  const LINE = "Another Zemly keeps the notes typed before a meeting on disk. These stay in this window only until a meeting starts here.";
  /** Opens the meeting screen; answers the notes on it once the draft was loaded or the line says it is not this window's. */
  const openNotes = (first: boolean) => `${HELPERS}
    button("Home", nav()).click();
    (await wait(() => button("Start meeting"), "the home page's Start meeting")).click();
    const notes = () => [...document.querySelectorAll("textarea")].map((t) => t.value).join("|");
    const line = () => [...document.querySelectorAll("p")].find((p) => p.textContent.startsWith("Another Zemly"))?.textContent;
    await wait(() => field("Meeting title") && (${first} || line() || notes().includes("First's agenda")), "the draft loaded or the line on it", 20000);
    return [notes(), line() ?? ""];
  `;
  const typeNotes = (text: string) => `${HELPERS} type(field("Notes"), ${JSON.stringify(text)});`;
  expect(await app.session.run<string[]>(openNotes(true))).toEqual(["", ""]);
  await app.session.run(typeNotes("First's agenda"));
  await until(() => /^\[\d\d:\d\d:\d\d\] First's agenda\n$/.test(readFileSync(draft, "utf8")), "the first's draft on disk");
  const firsts = readFileSync(draft, "utf8");

  const second = await startSecond(app);
  try {
    expect(await second.session.run<string[]>(openNotes(false))).toEqual(["", LINE]);
    await second.session.run(typeNotes("Second's agenda"));
    // Well past the notes' 500 ms debounce: a save of the second's notes would have replaced the file.
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    expect(readFileSync(draft, "utf8")).toBe(firsts);
    const firstsScreen = await app.session.run<string>(`return [...document.querySelectorAll("textarea")].map((t) => t.value).join("|");`);
    expect(firstsScreen).toContain("First's agenda");
  } finally {
    await second.stop();
  }
  expect(readFileSync(draft, "utf8")).toBe(firsts);
});
