// A home without its Documents folder, in the real application: the folder is made with the first
// thing written (the notes typed before a meeting, then the meeting), and when a file stands where
// the folder should be, the window names it; once it is gone, the meeting is saved. Between the
// two meetings the title field takes the next meeting's title from the keyboard.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import type { App } from "./appSession";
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

test("after Stop a typed title names the next meeting; a file where the Documents folder should be is named, and once it is gone the meeting is saved", async () => {
  await app.session.run(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]')).click();
    await wait(() => !document.querySelector('[role="dialog"]'), "the recap to close");
  `);
  await app.session.typeInto('input[aria-label="Meeting title"]', "Second sync");
  expect(await app.session.run<string>(`return document.querySelector('input[aria-label="Meeting title"]').value;`)).toBe("Second sync");

  rmSync(documents, { recursive: true });
  writeFileSync(documents, "a file in the folder's place");
  await app.session.run(`${HELPERS} button("Home", nav()).click();`);
  // The notes stay with the window until Clear and go along into the next meeting.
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
  expect(text(join(folder, "notes.txt"))).toContain("Typed before the meeting");
  expect(text(join(folder, "transcript.txt"))).toContain("Said once the file was gone, them");
}, STEPS_ONLY);
