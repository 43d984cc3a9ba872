// The sound of a meeting in the real application: online meetings against the fakes with a tone on
// PulseAudio's null sink that both sides hear (the microphone is a source on the sink's monitor). Both
// recordings start with the meeting's first sound and hold every 20 ms of it, on one timeline; the
// meeting's trace says when each recording ended and how much sound it got against the wall clock; on a
// machine too busy for the page to keep up (the application's two cores shared with busy loops, as a
// call's own app keeps a laptop) nothing is cut, quiet sound included, and the recap calls the meeting
// saved only when nothing is missing.
// Runs alone: the busy cores' load is the test's own, so other tests beside it would make it another.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { forgetSignIn, HELPERS, meetingTrace, recordingsSettled, signIn, SPEECH, startMeetingApp, startOnlineMeeting, STEADY, type MeetingApp, type TraceLine } from "./meetingApp";
import { busyCores, ownCores } from "./processes";
import { heardIn, holesWithin, pitchIn, toneIn, toneRuns } from "./sound";
import { sleep, until } from "./wait";

let run: MeetingApp;

beforeAll(async () => {
  forgetSignIn();
  run = await startMeetingApp();
  await run.app.session.setTimeouts(120_000);
});

afterAll(async () => {
  await run?.stop();
  forgetSignIn();
});

const events = () => join(run.app.home, "Documents", "Zemly", "events");
const FILES = ["audio_you.mp3", "audio_them.mp3"];

/** The meeting's folder and trace once it has ended and its recordings are written. */
async function ended(folder: string): Promise<TraceLine[]> {
  await until(() => meetingTrace(run.app.home, folder).some((line) => line.type === "meeting_end"), "the meeting's end in the trace", 90_000);
  await recordingsSettled(join(events(), folder));
  return meetingTrace(run.app.home, folder);
}

/** Closes the recap of the meeting before, once it has ended, and goes Home; answers the meeting folders there are. */
async function afterTheMeetingBefore(): Promise<Set<string>> {
  const before = new Set(readdirSync(events()));
  await run.app.session.run(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]'))?.click();
    await wait(() => button("Start meeting"), "the meeting to end", 120000);
    button("Home", nav()).click();
  `);
  return before;
}

const line = (trace: TraceLine[], type: string, data: Record<string, unknown>) =>
  trace.find((l) => l.type === type && Object.entries(data).every(([k, v]) => l.data?.[k] === v));

test("a meeting stopped soon after both sides are heard: both recordings start with the first sound and hold all of it", async () => {
  const { app } = run;
  await signIn(app);
  run.routeSound();
  run.playTone("steady.wav", STEADY);
  await startOnlineMeeting(app, "Short", "");
  await sleep(3_000);
  await app.session.run(`${HELPERS}
    await stopMeeting();
  `);
  const [folder] = readdirSync(events());
  const trace = await ended(folder);
  const relayed = line(trace, "system_audio", { event: "relayed" })?.data;
  for (const file of FILES) {
    const path = join(events(), folder, file);
    const recorded = toneIn(path, 0.02);
    const runs = toneRuns(path);
    const stop = line(trace, "recording", { at: "stop", target: file })?.data;
    const said = JSON.stringify({ file, relayed, recorded, runs: runs.slice(0, 3), stop });
    // The tone played before the meeting began: the recording is tone from its start (after the MP3
    // encoder's own delay of about 46 ms) to its end (but what was still in the sound server at the Stop).
    expect(runs[0]?.[0], said).toBeLessThan(0.1);
    expect(holesWithin(recorded), said).toEqual([]);
    expect(recorded.tone, said).toBeGreaterThan(recorded.length - 0.2);
    // The trace says how much sound the recorder got: what the file holds, all the helper relayed up to
    // the Stop's press (what it relayed after, until the stop reached it, was heard after the meeting).
    expect(Math.abs(Number(stop?.soundSeconds) - recorded.length), said).toBeLessThan(0.1);
    expect(Math.abs(Number(stop?.wallSeconds) - recorded.length), said).toBeLessThan(0.2);
    expect(recorded.length, said).toBeLessThanOrEqual(Number(relayed?.bytes) / 4 / 24_000 + 0.1);
    expect(pitchIn(path).stretches, said).toEqual([]);
  }
});

test("on two busy cores both recordings hold every second of the tone and the quiet sound between, on one timeline, and the recap's words match what is missing", async () => {
  const { app } = run;
  const before = await afterTheMeetingBefore();
  run.stopTone();
  // A second of a loud tone and a second of a quiet one (-62 dBFS in the sink, a voice far from the
  // microphone at a low output volume), over and over.
  run.playTone("speech.wav", SPEECH, ["synth", "60", "sine", "660", "vol", "0.0008"]);
  await startOnlineMeeting(app, "Busy", "");
  const endLoops = busyCores(app.home, ownCores(2), 2);
  try {
    await sleep(20_000);
    await app.session.run(`${HELPERS} await stopMeeting(120000);`);
  } finally {
    endLoops();
  }
  const folder = readdirSync(events()).find((name) => !before.has(name))!;
  const trace = await ended(folder);
  const recap = await app.session.run<string>(`return document.querySelector('[role="dialog"]').textContent`);
  const onsets: number[][] = [];
  for (const file of FILES) {
    const path = join(events(), folder, file);
    const runs = toneRuns(path);
    const stop = line(trace, "recording", { at: "stop", target: file })!;
    const length = toneIn(path).length;
    const said = JSON.stringify({ file, length, runs, stop, recap });
    // Every second of tone whole (no hole over 20 ms), every pause a whole second: nothing cut.
    const inner = runs.slice(1, -1);
    expect(inner.length, said).toBeGreaterThan(6);
    for (const [from, to] of inner) expect(Math.abs(to - from - 1), said).toBeLessThanOrEqual(0.06);
    for (let k = 1; k < inner.length; k++) expect(Math.abs(inner[k][0] - inner[k - 1][1] - 1), said).toBeLessThanOrEqual(0.06);
    onsets.push(inner.map(([from]) => from));
    // The stop is traced as the recorder ends, with the sound it got (what the file holds) and the
    // recording's time from its first sound to the stop: none of it short.
    expect(Math.abs(Number(stop.data?.soundSeconds) - length), said).toBeLessThan(0.1);
    expect(Number(stop.data?.wallSeconds) - Number(stop.data?.soundSeconds), said).toBeLessThan(0.5);
    expect(pitchIn(path).stretches, said).toEqual([]);
  }
  // The computer's side keeps the quiet sound, about -36 dBFS in the file, through every pause, but for
  // the limiter letting go after each loud second (less than a quarter of a second of each pause).
  const them = heardIn(join(events(), folder, "audio_them.mp3"), 0.003);
  expect(them.heard, JSON.stringify(them)).toBeGreaterThan(them.length - 0.25 * Math.ceil(them.length / 2));
  // The two sides' markers (the tone's onsets) on one timeline.
  const said = JSON.stringify({ onsets });
  expect(onsets[1].length, said).toBe(onsets[0].length);
  onsets[0].forEach((at, k) => expect(Math.abs(at - onsets[1][k]), said).toBeLessThanOrEqual(0.1));
  // Nothing missing is called saved; anything missing is said.
  const lost = trace.filter((l) => (l.type === "system_audio" && l.data?.event === "gap") || (l.type === "recording" && Number(l.data?.wallSeconds) - Number(l.data?.soundSeconds) > 0.5));
  expect(recap, JSON.stringify({ recap })).not.toMatch(/did not reach live transcription/);
  if (lost.length === 0) expect(recap, JSON.stringify({ recap })).toContain("✓ Meeting saved");
  else expect(recap, JSON.stringify({ recap, lost })).toMatch(/could not be recorded/);
}, 360_000);

test("a microphone muted in the sound system shows as muted, and its muted time is counted in meeting.json", async () => {
  const { app } = run;
  const before = await afterTheMeetingBefore();
  await startOnlineMeeting(app, "Muted", "");
  const dot = () => app.session.run<string | null>(`return document.querySelector('[data-leg="you"]')?.getAttribute("data-state") ?? null`);
  await until(async () => (await dot()) === "ok", "the microphone's dot working");
  execFileSync("pactl", ["set-source-mute", "meeting_mic", "1"]);
  try {
    await until(async () => (await dot()) === "muted", "the microphone's dot muted");
    await sleep(3_000);
  } finally {
    execFileSync("pactl", ["set-source-mute", "meeting_mic", "0"]);
  }
  await until(async () => (await dot()) === "ok", "the microphone's dot working again");
  await app.session.run(`${HELPERS} await stopMeeting();`);
  const folder = readdirSync(events()).find((name) => !before.has(name))!;
  await ended(folder);
  const meeting = () => JSON.parse(readFileSync(join(events(), folder, "meeting.json"), "utf8")) as { micMutedSeconds?: number };
  await until(() => meeting().micMutedSeconds !== undefined, "meeting.json's final fields");
  expect(meeting().micMutedSeconds).toBeGreaterThanOrEqual(3);
});
