// A home without its Documents folder, in the real application: the folder is made with the first
// thing written (the notes typed before a meeting, then the meeting), and when a file stands where
// the folder should be, the window names it; once it is gone, the meeting is saved. Between the
// two meetings the title field takes the next meeting's title from the keyboard, and the notes field
// goes with it to the next meeting. Notes typed before a meeting that cannot be kept are said and held.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { keysToMain, type App } from "./appSession";
import type { FakeServices } from "./fakeServices";
import { diskLine, HELPERS, meetingFolder, SAVED_HEADING, startOnlineMeeting, startSignedIn, stopSignedIn, type MeetingApp } from "./meetingApp";
import { STEPS_ONLY, until } from "./wait";

let run: MeetingApp;
let fakes: FakeServices;
let app: App;
let documents: string;

beforeAll(async () => {
  run = await startSignedIn((path) => {
    documents = path;
    rmSync(path, { recursive: true });
  });
  ({ fakes, app } = run);
}, 300_000);

afterAll(() => stopSignedIn(run));

const folderOf = (prefix: string) => meetingFolder(documents, prefix);
const text = (path: string) => (existsSync(path) ? readFileSync(path, "utf8") : "");
const MEETING_FILES = ["transcript.txt", "notes.txt", "audio_you.mp3", "audio_them.mp3", "meeting.json"];


/** Sends a final line on each side and waits until the live view shows both. */
async function speak(line: string): Promise<void> {
  const sessions = (await fakes.state()).connections;
  await fakes.sendFinal(sessions - 2, `${line}, you`);
  await fakes.sendFinal(sessions - 1, `${line}, them`);
  let shown = "";
  const captions = () => app.session.run<string>(`return document.querySelector("[data-testid=captions]")?.textContent ?? "";`);
  await until(async () => (shown = await captions()).includes(`${line}, them`), () => `the lines, not "${shown}"`, 60_000);
}

/** Stops the meeting; answers the recap's heading and the files it lists once it says saved. */
async function stopAndRecap(): Promise<{ heading: string; files: string[] }> {
  await app.session.run(`${HELPERS} await stopMeeting();`);
  let recap = { heading: "", files: [] as string[] };
  const shown = () =>
    app.session.run<typeof recap>(`
      const recap = document.querySelector('[role="dialog"]');
      return { heading: [...(recap?.querySelectorAll("h2") ?? [])].at(-1)?.textContent ?? "", files: [...(recap?.querySelectorAll("li") ?? [])].map((li) => li.firstChild.textContent) };
    `);
  await until(async () => SAVED_HEADING.test((recap = await shown()).heading) && recap.files.includes("meeting.json"), () => `the recap to say saved, not ${JSON.stringify(recap)}`, 60_000);
  return recap;
}

test("without a Documents folder, the notes typed before a meeting and the meeting itself are saved, and the recap lists the meeting's files", async () => {
  await app.session.run(`${HELPERS}
    (await wait(() => button("Start meeting"), "the home page's Start meeting")).click();
    type(await wait(() => field("Notes"), "the notes field"), "Typed before the meeting");
  `);
  const draft = join(documents, "Zemly", "notes-draft.txt");
  await until(() => text(draft).includes("Typed before the meeting"), "the notes in notes-draft.txt", 30_000);

  await app.session.run(`${HELPERS} button("Home", nav()).click();`);
  // The notes typed before go along into the meeting.
  await startOnlineMeeting(app, "No documents", "");
  await speak("Said without a Documents folder");
  const folder = folderOf("no-documents")!;
  await until(() => MEETING_FILES.every((name) => existsSync(join(folder, name))), "the meeting's files", 60_000);
  expect(await diskLine(app)).toBe("");

  const recap = await stopAndRecap();
  expect(recap.files).toEqual(MEETING_FILES);
  expect(text(join(folder, "transcript.txt"))).toContain("Said without a Documents folder, them");
  expect(text(join(folder, "notes.txt"))).toMatch(/^\[\d\d:\d\d:\d\d\] Typed before the meeting\n$/);
}, STEPS_ONLY);

test("after Stop a typed title names the next meeting and takes the notes field with it; a file where the Documents folder should be is named, and once it is gone the meeting is saved", async () => {
  const first = folderOf("no-documents")!;
  const notesShown = () => app.session.run<string>(`return [...document.querySelectorAll("textarea")].map((area) => area.value).join("|") + "|" + ([...document.querySelectorAll("p")].find((line) => line.textContent.startsWith("These notes go to"))?.textContent ?? "");`);
  await app.session.run(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]')).click();
    await wait(() => !document.querySelector('[role="dialog"]'), "the recap to close");
  `);
  // Until a title is typed the notes are the ended meeting's, and the field says so.
  expect(await notesShown()).toBe("Typed before the meeting|These notes go to “No documents”, which has ended. A title typed above starts the next meeting's notes.");
  await app.session.typeInto('input[aria-label="Meeting title"]', "Second sync");
  expect(await app.session.run<string>(`return document.querySelector('input[aria-label="Meeting title"]').value;`)).toBe("Second sync");
  // The field is the next meeting's now: empty, and what is typed there is kept for it, not filed into the one that ended.
  expect(await notesShown()).toBe("|");
  await app.session.typeInto('textarea[aria-label="Notes"]', "For the second sync");
  await until(() => text(join(documents, "Zemly", "notes-draft.txt")).includes("For the second sync"), "the note kept for the next meeting", 30_000);
  expect(text(join(first, "notes.txt"))).toMatch(/^\[\d\d:\d\d:\d\d\] Typed before the meeting\n$/);

  rmSync(documents, { recursive: true });
  writeFileSync(documents, "a file in the folder's place");
  await app.session.run(`${HELPERS} button("Home", nav()).click();`);
  await startOnlineMeeting(app, "", "");
  let line = "";
  const why = `Zemly cannot write into the meeting's folder: ${documents} is a file where a folder should be. Not saved yet: `;
  await until(async () => (line = await diskLine(app)).startsWith(why), () => `the line to name the file, not "${line}"`, 60_000);

  rmSync(documents);
  await speak("Said once the file was gone");
  await until(async () => (await diskLine(app)) === "", "nothing left waiting for the disk", 60_000);
  const recap = await stopAndRecap();
  expect(recap.files).toEqual(MEETING_FILES);
  const folder = folderOf("second-sync_")!;
  expect(JSON.parse(text(join(folder, "meeting.json")))).toMatchObject({ name: "Second sync", endedAt: expect.any(String) });
  expect(text(join(folder, "notes.txt"))).toMatch(/^\[\d\d:\d\d:\d\d\] For the second sync\n$/);
  expect(text(join(first, "notes.txt"))).not.toContain("For the second sync");
  expect(text(join(folder, "transcript.txt"))).toContain("Said once the file was gone, them");
}, STEPS_ONLY);

test("notes typed before a meeting while a file stands where the Documents folder should be: the window says so, Ctrl+Q asks naming them, and once the file is gone they are written", async () => {
  await app.session.run(`${HELPERS}
    const recap = document.querySelector('[role="dialog"]');
    if (recap) button("Close", recap).click();
    await clearMeeting();
  `);
  rmSync(documents, { recursive: true });
  writeFileSync(documents, "a file in the folder's place");
  await app.session.typeInto('textarea[aria-label="Notes"]', "Typed with no folder to keep it");
  let line = "";
  const why = `Zemly cannot keep your notes on disk: ${documents} is a file where a folder should be. Not saved yet: notes-draft.txt. Zemly keeps them and tries again.`;
  await until(async () => (line = await diskLine(app)) === why, () => `the line to name the file, not "${line}"`, 60_000);

  keysToMain("ctrl+q");
  const asked = await app.session.run<string>(`${HELPERS}
    const dialog = await wait(() => [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Quit Zemly"), "the quit dialog", 30000);
    const text = dialog.querySelector("p").textContent;
    button("Keep Zemly open", dialog).click();
    return text;
  `);
  expect(asked).toMatch(/^Not on disk yet: notes-draft\.txt\. Quitting now loses/);

  rmSync(documents);
  await until(() => text(join(documents, "Zemly", "notes-draft.txt")).includes("Typed with no folder to keep it"), "the notes written once the file is gone", 30_000);
  await until(async () => (await diskLine(app)) === "", "nothing left waiting for the disk", 60_000);
}, STEPS_ONLY);
