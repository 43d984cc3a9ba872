// The main window's web process killed mid-meeting, in the real application: the application ends
// what the page ran (the sound helper, both live sessions) and loads the page again, which completes
// the meeting's end in meeting.json from what reached the disk; Ctrl+Q then quits. (WebKitWebDriver
// ends its session with the web process, so what the page loaded again shows is the unit suite's.)
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { untilClosed, type App } from "./appSession";
import { signIn, startOnlineMeeting, startMeetingApp, type MeetingApp } from "./meetingApp";
import { processes } from "./processes";
import { STEPS_ONLY, until } from "./wait";

let run: MeetingApp;
let app: App;

beforeAll(async () => {
  run = await startMeetingApp();
  app = run.app;
  await app.session.setTimeouts(120_000);
});

afterAll(async () => {
  await run?.stop();
});

/** The web process recording from the microphone: the main window's, the one page that records. */
function mainWebProcess(): number {
  const web = new Set(processes(app.home).filter((p) => p.name.startsWith("WebKitWebProc")).map((p) => p.pid));
  const recording = [...execFileSync("pactl", ["list", "source-outputs"], { encoding: "utf8" }).matchAll(/application\.process\.id = "(\d+)"/g)]
    .map((match) => Number(match[1]))
    .filter((pid) => web.has(pid));
  if (new Set(recording).size !== 1) throw new Error(`not one web process records: ${recording} of ${[...web]}`);
  return recording[0];
}

const helperRuns = () => processes(app.home).some((p) => p.name === "zemly-capture-h");

test("a meeting whose main page's web process is killed ends, keeps its files with an end, and the app quits on Ctrl+Q", async () => {
  await signIn(app);
  run.playSpeech();
  await startOnlineMeeting(app, "Cut off", "Kept note");

  const events = join(app.home, "Documents", "Zemly", "events");
  await until(() => existsSync(events) && readdirSync(events).length === 1, "the meeting folder");
  const folder = join(events, readdirSync(events)[0]);
  const at = (name: string) => join(folder, name);
  const text = (name: string) => (existsSync(at(name)) ? readFileSync(at(name), "utf8") : "");
  await run.fakes.sendFinal(0, "Said before the kill");
  await until(
    () => text("transcript.txt").includes("Said before the kill") && text("notes.txt").includes("Kept note") && existsSync(at("audio_you.mp3")) && statSync(at("audio_you.mp3")).size > 0,
    "the transcript, the notes and a recorded chunk on disk",
    60_000,
  );
  expect(helperRuns()).toBe(true);
  const started = JSON.parse(text("meeting.json"));
  expect(started.endedAt).toBeUndefined();

  process.kill(mainWebProcess(), "SIGKILL");

  await until(() => !helperRuns(), "the sound helper to end", 60_000);
  let live = await run.fakes.state();
  await until(async () => (live = await run.fakes.state()).ended === live.connections, () => `both live sessions to end: ${JSON.stringify(live)}`, 60_000);
  expect(live.connections).toBe(2);
  await until(() => text("meeting.json").includes("endedAt"), () => `the meeting's end in meeting.json:\n${text("meeting.json")}`, 60_000);
  const ended = JSON.parse(text("meeting.json"));
  expect(ended).toMatchObject({ ...started, endedAt: expect.any(String), durationSeconds: expect.any(Number) });
  // The end is the last change among the folder's files (meeting.json's own before it was completed).
  const others = readdirSync(folder).filter((name) => name !== "meeting.json");
  expect(Date.parse(ended.endedAt)).toBeGreaterThanOrEqual(Math.max(...others.map((name) => Math.floor(statSync(at(name)).mtimeMs))));
  expect(ended.durationSeconds).toBe(Math.round((Date.parse(ended.endedAt) - Date.parse(started.startedAt)) / 1000));

  // Nothing is left running: Ctrl+Q quits at once.
  const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Zemly$"], { encoding: "utf8" }).trim().split("\n")[0];
  execFileSync("xdotool", ["windowactivate", "--sync", window]);
  execFileSync("xdotool", ["key", "ctrl+q"]);
  await untilClosed();
}, STEPS_ONLY);
