// The capture helper killed during a meeting in the real application: the bridge starts it again at
// once, both recordings go on to the meeting's end on the meeting's clock, the time it was gone is
// silence said as a gap of both sides, which the recap counts, and the live view's dots come back.
// Runs alone: the gaps and holes are measured to a tenth of a second against the time the helper was gone.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { HELPERS, meetingTrace, recordingsSettled, startOnlineMeeting, startSignedIn, STEADY, stopSignedIn, type MeetingApp } from "./meetingApp";
import { processes } from "./processes";
import { holesWithin, toneIn } from "./sound";
import { sleep, until } from "./wait";

let run: MeetingApp;

beforeAll(async () => {
  run = await startSignedIn(() => undefined);
});

afterAll(() => stopSignedIn(run));

test("a helper killed during a meeting is started again at once and both recordings hold the tone to the meeting's end", async () => {
  const { app } = run;
  // A tone without pauses: the only hole in the recordings is the one the helper's end made.
  run.stopTone();
  run.playTone("steady.wav", STEADY);
  await startOnlineMeeting(app, "Killed", "");
  // The helper's process name, as the kernel keeps it, is cut to 15 characters.
  const helpers = () => processes(app.home).filter((p) => p.name === "zemly-capture-h").map((p) => p.pid);
  await sleep(5_000);
  const [killed] = helpers();
  expect(killed).toBeGreaterThan(0);
  process.kill(killed, "SIGKILL");
  await until(() => helpers().some((pid) => pid !== killed), "a helper started in its place");
  const dots = () => app.session.run<string>(`return [...document.querySelectorAll("[data-leg]")].map((d) => d.dataset.leg + ":" + d.dataset.state).join(" ")`);
  await until(async () => (await dots()) === "you:ok them:ok", "both dots working again");
  await sleep(10_000);
  await app.session.run(`${HELPERS} await stopMeeting();`);

  const events = join(app.home, "Documents", "Zemly", "events");
  const [folder] = readdirSync(events);
  await until(() => meetingTrace(app.home, folder).some((line) => line.type === "meeting_end"), "the meeting's end in the trace", 90_000);
  await recordingsSettled(join(events, folder));
  const trace = meetingTrace(app.home, folder);
  const status = trace.filter((line) => line.type === "system_audio").map((line) => line.data ?? {});
  expect(status.filter((data) => data.event === "helper-ended"), JSON.stringify(status)).toEqual([{ event: "helper-ended", status: null, restarting: true }]);
  const gaps = status.filter((data) => data.event === "gap");
  expect(gaps.map((data) => data.side).sort(), JSON.stringify(status)).toEqual(["them", "you"]);
  const gone = Number(gaps[0].seconds);
  for (const file of ["audio_you.mp3", "audio_them.mp3"]) {
    const recorded = toneIn(join(events, folder, file), 0.02);
    const stop = trace.find((line) => line.type === "recording" && line.data?.at === "stop" && line.data?.target === file)?.data;
    const said = JSON.stringify({ file, recorded, stop, gone });
    // The whole meeting, the time the helper was gone included, as silence of about that length.
    expect(recorded.length, said).toBeGreaterThan(15);
    expect(Math.abs(Number(stop?.wallSeconds) - recorded.length), said).toBeLessThan(0.5);
    expect(recorded.tone, said).toBeGreaterThan(recorded.length - gone - 0.3);
    // One hole after the encoder's own delay at the start, and before the last hundredths of a second
    // that were still in the sound server at the Stop: the time the helper was gone.
    const holes = holesWithin(recorded);
    expect(holes.length, said).toBe(1);
    expect(Math.abs(holes[0][1] - holes[0][0] - gone), said).toBeLessThan(0.3);
  }
  // The recap counts the time the helper was gone against both sides.
  const recap = await app.session.run<string>(`return document.querySelector('[role="dialog"]').textContent`);
  const lostOf = (side: string) => Number(new RegExp(`About ([\\d.]+) s of ${side} could not be recorded\\.`).exec(recap)?.[1]);
  expect(Math.abs(lostOf("your microphone") - gone), recap).toBeLessThanOrEqual(1);
  expect(Math.abs(lostOf("the computer's sound") - gone), recap).toBeLessThanOrEqual(1);
}, 300_000);
