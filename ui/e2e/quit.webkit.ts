// Quitting the real application while a finished meeting's writes wait for the disk: the Documents
// folder is a 20 MB tmpfs the test fills during a meeting and frees later. Ctrl+Q and the window's
// close ask first, naming what is not saved; kept open, the writes land once there is room; quit
// anyway, the next start does not call the meeting stopped unexpectedly. A meeting started while the
// last one's writes wait leaves them waiting for the last one's folder; a note typed just before
// Ctrl+Q is written before Zemly ends; a Clear anyway and a logout are told apart at the next start.
// Then a meeting folder that cannot be written.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { keysToMain, untilClosed, type App } from "./appSession";
import { HELPERS, meetingFolder, startOnlineMeeting, stopSignedIn } from "./meetingApp";
import { processes } from "./processes";
import { startOnSmallDisk, type SmallDisk } from "./smallDisk";
import { sleep, STEPS_ONLY, until } from "./wait";

let disk: SmallDisk;
let app: App;

beforeAll(async () => {
  disk = await startOnSmallDisk();
  app = disk.run.app;
}, 300_000);

afterAll(() => stopSignedIn(disk?.run));

const events = () => join(disk.documents, "Zemly", "events");
const folderOf = (prefix: string) => meetingFolder(disk.documents, prefix);
const text = (folder: string, name: string) => (existsSync(join(folder, name)) ? readFileSync(join(folder, name), "utf8") : "");

/** The quit dialog's text and buttons, once it is shown. */
const quitDialog = () =>
  app.session.run<{ text: string; buttons: string[] }>(`${HELPERS}
    const dialog = await wait(() => [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Quit Zemly"), "the quit dialog", 30000);
    return { text: dialog.querySelector("p").textContent, buttons: [...dialog.querySelectorAll("button")].map((b) => b.textContent) };
  `);

const pressInQuitDialog = (name: string) =>
  app.session.run(`${HELPERS}
    const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Quit Zemly");
    button(args[0], dialog).click();
    await wait(() => ![...document.querySelectorAll('[role="dialog"]')].some((d) => d.querySelector("h2")?.textContent === "Quit Zemly"), "the quit dialog to close");
  `, name);

/**
 * A meeting named `title` whose last writes the full disk holds: started, the disk filled, a line
 * and a note added, stopped; answers its folder once the meeting has ended, with nothing running
 * any more and the recap closed.
 */
async function meetingHeldAtTheStop(title: string, prefix: string): Promise<string> {
  const { session } = app;
  await startOnlineMeeting(app, title, "Agenda first");
  await until(() => folderOf(prefix) !== undefined, "the meeting folder");
  const folder = folderOf(prefix)!;
  await until(() => text(folder, "meeting.json") !== "" && existsSync(join(folder, "audio_them.mp3")), "meeting.json and the first chunks", 60_000);
  disk.fill(0);
  const sessions = (await disk.run.fakes.state()).connections;
  await disk.run.fakes.sendFinal(sessions - 1, "While the disk was full");
  await session.run(`${HELPERS}
    await wait(() => document.querySelector("[data-testid=captions]").textContent.includes("While the disk was full"), "the line while full");
    await addNote("Typed while full");
    const recap = await stopMeeting();
    await wait(() => recap.querySelector('[role="alert"]')?.textContent.includes("meeting.json"), "the final meeting.json named", 60000);
    button("Close", recap).click();
    // The session strip goes once the meeting has drained: nothing runs, only writes wait.
    await wait(() => document.querySelector("main").previousElementSibling?.getAttribute("role") !== "status", "the meeting to be over", 90000);
  `);
  return folder;
}

/** The disk freed: the meeting's end and the note typed while it was full reach it; then, with nothing waiting, Ctrl+Q quits at once. */
async function writtenOnceFreedThenQuit(folder: string): Promise<void> {
  disk.free();
  await until(() => JSON.parse(text(folder, "meeting.json")).endedAt !== undefined, "the meeting's end on disk", 60_000);
  await until(() => text(folder, "notes.txt").includes("Typed while full"), "the note on disk", 60_000);
  keysToMain("ctrl+q");
  await untilClosed();
}

async function reopen(): Promise<void> {
  await app.reopen();
  await app.session.setTimeouts(120_000);
}

const named = /^Not on disk yet: (.+, )?notes\.txt, meeting\.json(, .+)?\. Quitting now loses what they are still missing\. Keep Zemly open and it saves them once the disk takes them\.$/;

test("Stop with the disk full, then Ctrl+Q or the window's close: each asks, naming what is not saved; kept open, it is all written once there is room", async () => {
  const folder = await meetingHeldAtTheStop("Held quit", "held-quit");

  keysToMain("ctrl+q");
  const asked = await quitDialog();
  expect(asked.text).toMatch(named);
  expect(asked.buttons).toEqual(["Keep Zemly open", "Quit anyway"]);
  await pressInQuitDialog("Keep Zemly open");

  keysToMain("alt+F4");
  expect((await quitDialog()).text).toMatch(named);
  await pressInQuitDialog("Keep Zemly open");

  await writtenOnceFreedThenQuit(folder);
  expect(text(folder, "transcript.txt")).toContain("While the disk was full");
}, STEPS_ONLY);

test("End and quit with the disk full: the wait for the last writes runs out, and the dialog says so and asks instead of quitting", async () => {
  await reopen();
  const { session } = app;
  await startOnlineMeeting(app, "End and quit", "Agenda first");
  await until(() => folderOf("end-and-quit") !== undefined, "the meeting folder");
  const folder = folderOf("end-and-quit")!;
  await until(() => text(folder, "meeting.json") !== "" && existsSync(join(folder, "audio_them.mp3")), "meeting.json and the first chunks", 60_000);
  disk.fill(0);
  await session.run(`${HELPERS} await addNote("Typed while full");`);
  keysToMain("ctrl+q");
  expect((await quitDialog()).text).toBe("Zudoziv is still running. End it and quit?");
  await session.run(`${HELPERS}
    const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Quit Zemly");
    button("End and quit", dialog).click();
    await wait(() => dialog.textContent.includes("Zemly waited 20 s for its last writes, but some are not on disk yet: "), "the wait to give up and say so", 110000);
  `);
  const asked = await quitDialog();
  expect(asked.text).toMatch(/^Zemly waited 20 s for its last writes, but some are not on disk yet: (.+, )?notes\.txt, meeting\.json(, .+)?\. Quitting now loses/);
  expect(asked.buttons).toEqual(["Keep Zemly open", "Quit anyway"]);
  await pressInQuitDialog("Keep Zemly open");

  await writtenOnceFreedThenQuit(folder);
}, STEPS_ONLY);

test("Quit anyway with the disk full: the app ends, and the next start says the meeting was quit, not that it stopped unexpectedly", async () => {
  await reopen();
  const folder = await meetingHeldAtTheStop("Quit anyway", "quit-anyway");
  const overAt = Date.now();
  // Zemly stays open a while before the quit, trying the held writes again every 2 s: the meeting's
  // end is still the moment it stopped, not the quit.
  await sleep(12_000);
  keysToMain("ctrl+q");
  expect((await quitDialog()).text).toMatch(named);
  await app.session.run(`${HELPERS} button("Quit anyway", [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Quit Zemly")).click();`).catch(() => undefined);
  await untilClosed();
  expect(JSON.parse(text(folder, "meeting.json")).endedAt).toBeUndefined();

  disk.free();
  await reopen();
  const card = await app.session.run<string>(`${HELPERS}
    return (await wait(() => document.querySelector('[aria-label="Meeting cut off"]'), "the cut-off card")).textContent;
  `);
  expect(card).toContain("Quit anyway");
  expect(card).toContain("Zemly was quit before all of it was on disk. Kept what reached the disk by");
  expect(card).not.toContain("stopped unexpectedly");
  const record = JSON.parse(text(folder, "meeting.json"));
  expect(Date.parse(record.endedAt), `${record.endedAt}, over at ${new Date(overAt).toISOString()}`).toBeLessThanOrEqual(overAt);
  expect(record.durationSeconds).toBeLessThanOrEqual(Math.round((overAt - Date.parse(record.startedAt)) / 1000));
}, STEPS_ONLY);

// The events folder on a disk of its own that the test freezes mid-meeting: its writes wait and do
// not fail, as on a network share that hangs.
test("a meetings folder whose disk stops answering: the live view says which writes have not completed, and the quit names every file still being written", async () => {
  await app.session.run(`${HELPERS} await clearMeeting(); button("Home", nav()).click();`);
  const image = join(app.home, "events.img");
  execFileSync("truncate", ["-s", "16M", image]);
  execFileSync("mkfs.ext4", ["-q", image]);
  mkdirSync(events(), { recursive: true });
  execFileSync("mount", ["-o", "loop", image, events()]);
  disk.mounted.push(events());
  await startOnlineMeeting(app, "Hung share", "Agenda first");
  await until(() => folderOf("hung-share") !== undefined, "the meeting folder");
  const folder = folderOf("hung-share")!;
  await until(() => text(folder, "meeting.json") !== "" && ["audio_you.mp3", "audio_them.mp3"].every((name) => existsSync(join(folder, name))), "meeting.json and the first chunks", 60_000);
  execFileSync("fsfreeze", ["-f", events()]);
  try {
    const said = () => app.session.run<string>(`return [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent).find((t) => t.startsWith("Writes to the meeting's folder")) ?? "";`);
    let line = "";
    await until(async () => /audio_you\.mp3.*audio_them\.mp3|audio_them\.mp3.*audio_you\.mp3/.test((line = await said())), () => `the live view to name the recordings, not "${line}"`, 60_000);
    expect(line).toMatch(/^Writes to the meeting's folder have not completed for more than 5 s: .+\. The disk does not answer; Zemly keeps them and waits for it\.$/);
    keysToMain("ctrl+q");
    expect((await quitDialog()).text).toBe("Zudoziv is still running. End it and quit?");
    await app.session.run(`${HELPERS}
      const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Quit Zemly");
      button("End and quit", dialog).click();
      await wait(() => dialog.textContent.includes("Zemly waited 20 s for its last writes"), "the wait to give up and say so", 110000);
    `);
    const asked = (await quitDialog()).text;
    expect(asked).toMatch(/^Zemly waited 20 s for its last writes, but some are not on disk yet: .+\. Quitting now loses/);
    for (const file of ["audio_you.mp3", "audio_them.mp3"]) expect(asked).toContain(file);
    await pressInQuitDialog("Keep Zemly open");
  } finally {
    execFileSync("fsfreeze", ["-u", events()]);
  }
  await until(async () => (await app.session.run<boolean>(`return ![...document.querySelectorAll('[role="alert"]')].some((a) => a.textContent.startsWith("Writes to the meeting's folder"));`)), "the line gone once the disk answers", 60_000);
  await until(() => JSON.parse(text(folder, "meeting.json")).endedAt !== undefined, "the meeting's end on disk", 60_000);
  keysToMain("ctrl+q");
  await untilClosed();
  execFileSync("umount", [events()]);
  disk.mounted.splice(disk.mounted.indexOf(events()), 1);
  await reopen();
}, STEPS_ONLY);

/** The home page's cut-off card, once the page shows it. */
const cutOffCard = () =>
  app.session.run<string>(`${HELPERS}
    return (await wait(() => document.querySelector('[aria-label="Meeting cut off"]'), "the cut-off card")).textContent;
  `);

test("the next meeting started while the last one's writes are held: Ctrl+Q names the last one's files; once there is room its end and its note reach its own folder", async () => {
  const one = await meetingHeldAtTheStop("One held", "one-held");
  await app.session.run(`${HELPERS} button("Home", nav()).click();`);
  // The title typed takes the notes field to the next meeting; the last one's notes stay held for it.
  await startOnlineMeeting(app, "Two next", "Agenda two");
  await app.session.run(`${HELPERS}
    await addNote("For two");
    const recap = await stopMeeting();
    button("Close", recap).click();
    await wait(() => document.querySelector("main").previousElementSibling?.getAttribute("role") !== "status", "the meeting to be over", 90000);
  `);
  keysToMain("ctrl+q");
  const asked = await quitDialog();
  expect(asked.text).toMatch(/^Not on disk yet: .*one-held_[^/,]+\/notes\.txt/);
  expect(asked.text).toMatch(/one-held_[^/,]+\/meeting\.json/);
  await pressInQuitDialog("Keep Zemly open");

  disk.free();
  await until(() => JSON.parse(text(one, "meeting.json")).endedAt !== undefined, "the first meeting's end on disk", 60_000);
  await until(() => text(one, "notes.txt").includes("Typed while full"), "the first meeting's note on disk", 60_000);
  const two = folderOf("two-next")!;
  await until(() => text(two, "notes.txt").includes("For two"), "the second meeting's note on disk", 60_000);
  expect(text(two, "notes.txt")).not.toContain("Typed while full");
  keysToMain("ctrl+q");
  await untilClosed();
}, STEPS_ONLY);

test("a note typed 150 ms before Ctrl+Q, with nothing else waiting: Zemly writes it before it ends", async () => {
  await reopen();
  await app.session.run(`${HELPERS} await clearMeeting(); field("Notes").focus();`);
  keysToMain("End");
  execFileSync("xdotool", ["type", "--delay", "30", "Typed just before the quit"]);
  // On screen, as the user saw it; the notes are written 500 ms after the last key.
  await app.session.run(`${HELPERS} await wait(() => [...document.querySelectorAll("textarea")].some((area) => area.value === "Typed just before the quit"), "the note on screen");`);
  await sleep(150);
  keysToMain("ctrl+q");
  await untilClosed();
  const draft = join(disk.documents, "Zemly", "notes-draft.txt");
  expect(readFileSync(draft, "utf8")).toMatch(/\] Typed just before the quit\n$/);
  rmSync(draft); // the next start would show it in the notes field
}, STEPS_ONLY);

test("Clear anyway, then a logout (SIGTERM), each with writes held: the next start says which, and what the ended one misses, not that they stopped unexpectedly", async () => {
  await reopen();
  await meetingHeldAtTheStop("Cleared held", "cleared-held");
  await app.session.run(`${HELPERS}
    button("Clear").click();
    const ask = await wait(() => [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes("Clear throws them away")), "the question");
    button("Clear anyway", ask).click();
    button("Home", nav()).click();
  `);
  disk.free();
  await meetingHeldAtTheStop("Ended held", "ended-held");
  for (const { pid } of processes(app.home).filter((p) => p.name === "zemly-capture")) process.kill(pid, "SIGTERM");
  await untilClosed();

  disk.free();
  await reopen();
  const card = await cutOffCard();
  expect(card).toMatch(/Cleared heldOpen folder ↗Cleared off the screen before all of it was on disk\. Kept what reached the disk by \d\d:\d\d: /);
  expect(card).toMatch(/Ended heldOpen folder ↗Zemly ended at \d\d:\d\d while some of its files still waited for the disk\. Kept what reached the disk: .+?\.Not on disk: what was written last to .*notes\.txt/);
  expect(card).not.toContain("stopped unexpectedly");
}, STEPS_ONLY);

test("a meeting folder that cannot be written: Ctrl+Q after the stop asks too, naming every file", async () => {
  mkdirSync(events(), { recursive: true });
  execFileSync("mount", ["--bind", events(), events()]);
  disk.mounted.push(events());
  execFileSync("mount", ["-o", "remount,bind,ro", events()]);

  await startOnlineMeeting(app, "Read only", "Agenda first");
  await app.session.run(`${HELPERS}
    const recap = await stopMeeting();
    await wait(() => recap.querySelector('[role="alert"]')?.textContent.includes("meeting.json"), "the files named", 60000);
    button("Close", recap).click();
    await wait(() => document.querySelector("main").previousElementSibling?.getAttribute("role") !== "status", "the meeting to be over", 90000);
  `);
  // A caption that came before the stop waits in transcript.txt too.
  const captioned = await app.session.run<boolean>(`return document.querySelectorAll("[data-testid=captions] p[data-kind]").length > 0;`);
  keysToMain("ctrl+q");
  const files = [...(captioned ? ["transcript.txt"] : []), "notes.txt", "meeting.json", "audio_you.mp3", "audio_them.mp3"];
  const asked = `Not on disk yet: ${files.join(", ")}. Quitting now loses`;
  expect((await quitDialog()).text.slice(0, asked.length)).toBe(asked);
  await pressInQuitDialog("Keep Zemly open");
  expect(folderOf("read-only")).toBeUndefined();
}, STEPS_ONLY);
