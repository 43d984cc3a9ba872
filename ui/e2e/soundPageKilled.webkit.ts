// The main window's web process killed in the middle of a meeting, each side playing a tone of its own
// (./sidesMeeting.ts), on a machine running as usual and after it stood still (the application, the
// sound server and the players stopped, as a laptop's lid closed and opened). The page dies with
// what it had not written yet (its recorders write every second); what it wrote stays, and the
// meeting's end and each short recording are told from the files and the moment the page ended.
// Each case starts an application of its own: WebKitWebDriver ends its session with the killed page.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { untilClosed } from "./appSession";
import { forgetSignIn, HELPERS, meetingTrace, startOnlineMeeting } from "./meetingApp";
import { processes, recordingWebProcess } from "./processes";
import { faults, sideOf, THEM_HZ, YOU_HZ } from "./sides";
import { at, startSides, type SidesRun } from "./sidesMeeting";
import { hold, serverProcesses } from "./soundServer";
import { sleep, until } from "./wait";

/** The players of the sides' tones (./soundServer.ts's playInto): their shells and paplay, whose files are in `home`. */
const players = (home: string) =>
  readdirSync("/proc").filter((p) => /^\d+$/.test(p)).map(Number).filter((pid) => {
    try {
      return ["sh", "paplay"].includes(readFileSync(`/proc/${pid}/comm`, "utf8").trim()) && readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(home);
    } catch {
      return false; // it ended meanwhile
    }
  });

const RECORDINGS = ["audio_you.mp3", "audio_them.mp3"] as const;

let sides: SidesRun | undefined;
afterEach(async () => {
  if (!sides) return;
  // The WebDriver session went with the page it drove: the program is ended by its id.
  for (const { pid } of processes(sides.run.app.home).filter((p) => p.name === "zemly-capture")) process.kill(pid, "SIGTERM");
  await untilClosed();
  await sides.stop().catch(() => undefined);
  sides = undefined;
  forgetSignIn();
});

test.each([
  ["on a machine running as usual", 0],
  ["after the machine stood still for a minute", 60],
])("the main page's web process killed %s: what the page wrote stays, each recording misses about a second before the kill, and the meeting ends at the kill", async (_, stillSeconds) => {
  forgetSignIn();
  sides = await startSides();
  const { app } = sides.run;
  const events = join(app.home, "Documents", "Zemly", "events");
  await app.session.run(`${HELPERS} button("Home", nav()).click();`);
  await startOnlineMeeting(app, "Page killed", "");
  const live = performance.now();
  const sinceLive = () => (performance.now() - live) / 1000;
  await until(() => existsSync(events) && readdirSync(events).length === 1, "the meeting's folder");
  const name = readdirSync(events)[0];
  const folder = join(events, name);
  const size = (file: string) => (existsSync(join(folder, file)) ? statSync(join(folder, file)).size : 0);
  await at(sinceLive, 15);
  // The seconds whose sound the stop took, and the players and the server settling after it (their
  // doing, not the application's: the tone after a stop is the sound suites' to check).
  let hole: [number, number] | undefined;
  if (stillSeconds > 0) {
    await hold([...processes(app.home).map((p) => p.pid), ...serverProcesses(), ...players(app.home)], stillSeconds * 1000);
    // The page takes the minute's sound (silence put in for it) as it can: once it has, the meeting runs as before.
    const woke = sinceLive();
    hole = [13.5, woke + 5];
    await until(() => size("audio_you.mp3") / 6_000 > woke - 5, "the page to take the sound of the minute it stood still", 120_000);
    await at(sinceLive, woke + 10);
  }
  // Killed 3 s after a chunk of the microphone's recording reached the disk: a recorder that wrote
  // less often than every few seconds would lose those seconds.
  const before = size("audio_you.mp3");
  await until(() => size("audio_you.mp3") !== before, "a chunk of the recording", 30_000);
  await sleep(3_000);
  const written = Object.fromEntries(RECORDINGS.map((file) => [file, size(file)]));
  process.kill(recordingWebProcess(app.home), "SIGKILL");
  const killedAt = Date.now();

  // The page loaded again completes the meeting's end.
  const meetingJson = () => JSON.parse(readFileSync(join(folder, "meeting.json"), "utf8")) as { startedAt: string; endedAt?: string; durationSeconds?: number };
  await until(() => meetingJson().endedAt !== undefined, "the meeting's end in meeting.json", 60_000);
  // It ended as the page did, not at its files' last write.
  const { endedAt } = meetingJson();
  expect(Math.abs(Date.parse(endedAt!) - killedAt), `${endedAt} for a kill at ${new Date(killedAt).toISOString()}`).toBeLessThan(500);
  // The page loaded again names in the trace, as in its card, each recording that holds less than the meeting ran.
  await sleep(2_000);
  const trace = meetingTrace(app.home, name);
  const short = new Map(trace.filter((line) => line.type === "recording_short").map((line) => [String(line.data?.file), line.data as { seconds: number; recordedSeconds: number }]));
  const starts = new Map(trace.filter((line) => line.type === "recording" && line.data?.at === "start").map((line) => [String(line.data?.target), Date.parse(line.t)]));
  for (const file of RECORDINGS) {
    // Nothing the page wrote went: the files hold at least what they held just before the kill.
    expect(size(file), file).toBeGreaterThanOrEqual(written[file]);
    const [own, other] = file === "audio_you.mp3" ? [YOU_HZ, THEM_HZ] : [THEM_HZ, YOU_HZ];
    const side = sideOf(join(folder, file), own, other);
    const recorded = (killedAt - starts.get(file)!) / 1000;
    const said = JSON.stringify({ file, length: side.length, recorded, written: written[file] });
    // About the recorder's second of sound not written yet; a recording named short is named with
    // what its file holds of the meeting up to the kill.
    expect(side.length, said).toBeGreaterThanOrEqual(recorded - 1.5);
    const told = short.get(file);
    if (told) expect(Math.max(Math.abs(told.seconds - side.length), Math.abs(told.recordedSeconds - recorded)), `${said} ${JSON.stringify(told)}`).toBeLessThan(1);
    // Its own tone in every second it holds, but for the minute the machine stood still.
    const wrong = hole ? [...faults(side, 1, hole[0]), ...faults(side, hole[1], side.length - 1)] : faults(side, 1, side.length - 1);
    expect(wrong, said).toEqual([]);
  }
}, 480_000);
