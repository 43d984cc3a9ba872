// Meetings whose files the disk does not take, in the real application: the Documents folder is a
// 20 MB tmpfs that the test fills during a meeting (first to a few KB, so a recording's next chunk
// fits only in part, then to the last byte) and frees after the stop, and then the events folder
// is made read-only before a meeting starts; last, a meeting's folder is moved away before its
// recordings reached it. What the user is told, and what reaches the disk.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import type { App } from "./appSession";
import type { FakeServices } from "./fakeServices";
import { diskLine, HELPERS, meetingFolder, meetingTrace, SAVED_HEADING, startOnlineMeeting, stopSignedIn, type MeetingApp } from "./meetingApp";
import { startOnSmallDisk, type SmallDisk } from "./smallDisk";
import { FOLDER_CHECK_MS } from "../src/modules/capture/folderWatch/useFolderMoved";
import { sleep, STEPS_ONLY, until } from "./wait";

let disk: SmallDisk;
let run: MeetingApp;
let fakes: FakeServices;
let app: App;
let documents: string;

beforeAll(async () => {
  disk = await startOnSmallDisk();
  ({ run, documents } = disk);
  ({ fakes, app } = run);
}, 300_000);

afterAll(() => stopSignedIn(run));

/** A picture of one white pixel. */
const PNG_1X1 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==";
const events = () => join(documents, "Zemly", "events");
const folderOf = (prefix: string) => meetingFolder(documents, prefix);
const fill = (leave: number) => disk.fill(leave);
const free = () => disk.free();

/** The MP3's frames (MPEG-2 layer III, 24 kHz, 48 kbps: 144 bytes each, 145 when padded) and whether they fill the file exactly. */
function mp3Frames(bytes: Buffer): { frames: number; whole: boolean; tornAt?: number } {
  let at = 0;
  let frames = 0;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xfe) !== 0xf2 || bytes[at + 2] >> 4 !== 6) return { frames, whole: false, tornAt: at };
    at += 144 + ((bytes[at + 2] >> 1) & 1);
    frames += 1;
  }
  return { frames, whole: at === bytes.length, ...(at === bytes.length ? {} : { tornAt: at }) };
}


test("the disk fills during a meeting and is still full at the stop: the window says so; once there is room every file is written whole and the recap says saved", async () => {
  const { session } = app;
  await startOnlineMeeting(app, "Full disk", "Agenda first");
  await until(() => folderOf("full-disk") !== undefined, "the meeting folder");
  const folder = folderOf("full-disk")!;
  const at = (name: string) => join(folder, name);
  const text = (name: string) => (existsSync(at(name)) ? readFileSync(at(name), "utf8") : "");
  const size = (name: string) => (existsSync(at(name)) ? readFileSync(at(name)).length : 0);
  await until(() => size("audio_you.mp3") > 0 && size("audio_them.mp3") > 0 && text("meeting.json") !== "", "the first chunks and meeting.json", 60_000);
  const sessions = (await fakes.state()).connections;
  await fakes.sendFinal(sessions - 2, "Before the disk filled");
  await until(() => text("transcript.txt").includes("Before the disk filled"), "the first line", 60_000);

  // A few KB left: the recordings' next chunks (about 30 KB each) fit only in part; then nothing.
  const filled = Date.now();
  fill(8 * 1024);
  await until(async () => (await diskLine(app)).startsWith("The disk is full."), "the live view to say the disk is full", 60_000);
  fill(0);
  await fakes.sendFinal(sessions - 1, "While the disk was full");
  await session.run(`${HELPERS}
    await wait(() => document.querySelector("[data-testid=captions]").textContent.includes("While the disk was full"), "the line while full");
    await addNote("Typed while full");
  `);
  let line = "";
  // A line added to transcript.txt may still fit in the room its file's last block has left.
  const named = /^The disk is full\. Not saved yet: (transcript\.txt, )?notes\.txt, .*audio_you\.mp3, audio_them\.mp3\./;
  await until(async () => named.test((line = await diskLine(app))), () => `the files named, not "${line}"`, 60_000);
  // A picture added while the disk is full waits with the rest, its description file behind it.
  await session.run(`${HELPERS}
    const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
    const picked = new DataTransfer();
    picked.items.add(new File([bytes], "board.png", { type: "image/png" }));
    const input = document.querySelector('[data-testid="image-picker"]');
    input.files = picked.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  `, PNG_1X1);
  await until(async () => (line = await diskLine(app)).includes("audio_them.mp3, photo_01.png, visual.txt."), () => `the picture named, not "${line}"`, 60_000);

  const fullSeconds = (Date.now() - filled) / 1000; // of the meeting
  const recap = await session.run<{ heading: string; alert: string }>(`${HELPERS}
    const recap = await stopMeeting();
    await wait(() => recap.querySelector('[role="alert"]')?.textContent.includes("meeting.json"), "the final meeting.json named", 60000);
    return { heading: recap.querySelector("h2").textContent, alert: recap.querySelector('[role="alert"]').textContent };
  `);
  expect(recap.heading).toBe("Meeting not fully saved");
  expect(recap.alert).toMatch(/^The disk is full\. Not saved yet: .*meeting\.json.*photo_01\.png.*\. Zemly keeps them and saves them when there is room\.$/);
  expect(text("notes.txt")).not.toContain("Typed while full");
  // Nothing on disk names the picture the disk has not taken.
  expect(existsSync(at("photo_01.png"))).toBe(false);
  expect(JSON.parse(text("meeting.json")).visuals).toBeUndefined();
  expect(text("visual.txt")).toBe("");

  free();
  let shownRecap = "";
  await until(
    async () => {
      shownRecap = await session.run<string>(`return document.querySelector('[role="dialog"]')?.textContent ?? "";`);
      return SAVED_HEADING.test(shownRecap) && shownRecap.includes("photo_01.png");
    },
    () => `the recap to say saved, not "${shownRecap}"`,
    60_000,
  );
  expect(await diskLine(app)).toBe("");
  const meeting = JSON.parse(text("meeting.json"));
  expect(meeting).toMatchObject({ name: "Full disk", endedAt: expect.any(String), visuals: [{ file: "photo_01.png" }] });
  expect(readFileSync(at("photo_01.png"))).toEqual(Buffer.from(PNG_1X1, "base64"));
  expect(text("visual.txt")).toMatch(/^\[\d\d:\d\d:\d\d\] photo_01\.png: /);
  expect(shownRecap).toContain("photo_01.png1 picture");
  expect(text("notes.txt")).toMatch(/^\[\d\d:\d\d:\d\d\] Agenda first\n\[\d\d:\d\d:\d\d\] Typed while full\n$/);
  expect(text("transcript.txt")).toMatch(/\] (YOU|THEM): Before the disk filled\n(.*\n)*\[\d\d:\d\d:\d\d\] (YOU|THEM): While the disk was full\n/);
  expect(readdirSync(folder).filter((name) => name.endsWith(".tmp"))).toEqual([]);
  // Each recording is whole frames from end to end, and nothing of the time the disk was full is
  // cut out. A recording runs from its recorder's start (with the sound held until then) to the
  // meeting's end: its start comes after the meeting's, seconds after on a busy machine.
  const trace = meetingTrace(app.home, basename(folder));
  for (const name of ["audio_you.mp3", "audio_them.mp3"]) {
    const frames = mp3Frames(readFileSync(at(name)));
    const seconds = (frames.frames * 576) / 24_000;
    expect({ name, whole: frames.whole, tornAt: frames.tornAt }).toEqual({ name, whole: true, tornAt: undefined });
    const start = trace.find((line) => line.type === "recording" && line.data?.at === "start" && line.data?.target === name);
    expect(start, `the start of ${name} in the trace`).toBeDefined();
    const recorded = (Date.parse(meeting.endedAt) - Date.parse(start!.t)) / 1000 + Number(start!.data?.heldSeconds ?? 0);
    expect(seconds, `${name}: ${seconds} s of ${recorded} s recorded, ${fullSeconds} s of it with the disk full`).toBeGreaterThan(recorded - fullSeconds / 2);
  }
}, STEPS_ONLY);

/** Clears the meeting before (it stays in the window until Clear) and goes Home. */
const clearToHome = () =>
  app.session.run(`${HELPERS}
    await clearMeeting();
    await wait(() => !document.querySelector('[role="alert"]'), "nothing left waiting for the disk");
    button("Home", nav()).click();
  `);

test("a meeting folder that cannot be written: the live view says so at once, and the recap names the files and offers no folder", async () => {
  const { session } = app;
  await clearToHome();
  mkdirSync(events(), { recursive: true });
  execFileSync("mount", ["--bind", events(), events()]);
  disk.mounted.push(events());
  execFileSync("mount", ["-o", "remount,bind,ro", events()]);

  await startOnlineMeeting(app, "Read only", "Agenda first");
  // The line names the folder that cannot be made, and why.
  const why = `Zemly cannot write into the meeting's folder: ${events()}/read-only_`;
  const readOnly = /^\S+ is on a disk that is read-only\. Not saved yet: /;
  let line = "";
  await until(async () => (line = await diskLine(app)).startsWith(why) && readOnly.test(line.slice(why.length)), () => `the live view to say the folder cannot be written, not "${line}"`, 60_000);
  const sessions = (await fakes.state()).connections;
  await fakes.sendFinal(sessions - 2, "Nobody hears this");
  const shown = await session.run<{ heading: string; alert: string; buttons: string[] }>(`${HELPERS}
    await wait(() => document.querySelector("[data-testid=captions]").textContent.includes("Nobody hears this"), "the line");
    const recap = await stopMeeting();
    await wait(() => /transcript\\.txt.*audio_them\\.mp3/.test(recap.querySelector('[role="alert"]')?.textContent), "the transcript and the recordings named", 60000);
    return { heading: recap.querySelector("h2").textContent, alert: recap.querySelector('[role="alert"]').textContent, buttons: [...recap.querySelectorAll("button")].map((b) => b.textContent) };
  `);
  expect(shown.heading).toBe("Meeting not fully saved");
  expect(shown.alert.startsWith(why)).toBe(true);
  expect(shown.alert.slice(why.length)).toMatch(/^\S+ is on a disk that is read-only\. Not saved yet: transcript\.txt, notes\.txt, meeting\.json, audio_you\.mp3, audio_them\.mp3\./);
  expect(shown.buttons).toEqual(["Close"]);
  expect(folderOf("read-only")).toBeUndefined();

  // Home's last-meeting card says so too, beside the meeting's length.
  const card = await session.run<string>(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]')).click();
    button("Home", nav()).click();
    const card = await wait(() => document.querySelector('[aria-label="Last meeting"]'), "the last-meeting card");
    return card.textContent;
  `);
  expect(card).toMatch(/^Last meetingread-only_\S+\d\d:\d\d\d+:\d\d.*Not saved: nothing of this meeting is on disk\.$/);
}, STEPS_ONLY);

// Through the read-only events folder the test learns the meeting's folder name, makes the folder
// beneath the mount with a folder where each recording goes (so no chunk reaches it), lets the
// meeting write its other files there, and moves it away: everything is in the folder made again.
test("a meeting folder moved away before any recording reached it: the recap says the folder made again holds the whole meeting", async () => {
  const { session } = app;
  await clearToHome();
  await startOnlineMeeting(app, "Moved early", "Agenda first");
  let line = "";
  const why = `Zemly cannot write into the meeting's folder: ${events()}/moved-early_`;
  await until(async () => (line = await diskLine(app)).startsWith(why), () => `the folder named, not "${line}"`, 60_000);
  const name = line.slice(line.indexOf("moved-early_")).split(" ")[0];
  const beneath = join(app.home, "documents-beneath");
  mkdirSync(beneath);
  execFileSync("mount", ["--bind", documents, beneath]);
  disk.mounted.push(beneath);
  const first = join(beneath, "Zemly", "events", name);
  for (const recording of ["audio_you.mp3", "audio_them.mp3"]) mkdirSync(join(first, recording), { recursive: true });
  execFileSync("umount", [events()]);
  disk.mounted.splice(disk.mounted.indexOf(events()), 1);
  await until(() => existsSync(join(first, "meeting.json")) && existsSync(join(first, "notes.txt")), "meeting.json and the notes in the first folder", 60_000);
  // The page has looked at the events folder since the first folder was made.
  await sleep(2 * FOLDER_CHECK_MS);
  renameSync(first, join(beneath, "moved-away"));

  const folder = join(events(), name);
  const recorded = () => ["audio_you.mp3", "audio_them.mp3"].every((file) => existsSync(join(folder, file)) && statSync(join(folder, file)).isFile() && statSync(join(folder, file)).size > 0);
  await until(recorded, "the recordings in the folder made again", 60_000);
  const shown = await session.run<{ heading: string; alerts: string[]; text: string }>(`${HELPERS}
    await wait(() => [...document.querySelectorAll('[role="alert"]')].some((a) => a.textContent.includes("was moved or removed during the meeting")), "the live view to say the folder went");
    const recap = await stopMeeting();
    await wait(() => recap.textContent.includes("meeting.json") && recap.querySelector("h2").textContent !== "Saving the meeting…", "the recap's files", 90000);
    return { heading: recap.querySelector("h2").textContent, alerts: [...recap.querySelectorAll('[role="alert"]')].map((a) => a.textContent), text: recap.textContent };
  `);
  expect([shown.heading, shown.alerts]).toEqual(["Meeting saved", []]);
  expect(shown.text).toContain(`The meeting's folder was moved or removed during the meeting, and Zemly made ${name} again: ${name} holds the whole meeting.`);
  // The first folder got nothing of the recordings: only the folders standing in their place.
  expect(["audio_you.mp3", "audio_them.mp3"].map((recording) => readdirSync(join(beneath, "moved-away", recording)))).toEqual([[], []]);
}, STEPS_ONLY);
