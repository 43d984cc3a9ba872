// Whether the meeting's two recordings keep one timeline, in the real application: short bursts of
// a tone are played into the null sink, which both sides hear at the same instant (the computer's
// sound is the sink, the microphone its monitor), during an online meeting against the fakes; the
// bursts are then found in audio_you.mp3 and audio_them.mp3: each burst's place in each file and how
// far the computer's sound is behind the microphone, and the gaps between bursts as each file has them.
import { execFileSync, spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, test } from "vitest";
import { HELPERS, meetingTrace, recordingsSettled, signIn, SINK, startMeetingApp, startOnlineMeeting, type MeetingApp } from "../e2e/meetingApp";

const smoke = process.env.ZEMLY_BENCH_RECORDINGS_SMOKE === "1";
/** The bursts: the first this many seconds after the meeting is live, then one every `every` s, all in one sound file. */
const FIRST = 5;
const EVERY = smoke ? 5 : 20;
const COUNT = smoke ? 2 : 3;
/** Stop is pressed this long after the last burst. */
const TAIL = 5;
const BURST_SECONDS = 0.3;
const RATE = 24_000;
let run: MeetingApp;

beforeAll(async () => {
  run = await startMeetingApp();
  await run.app.session.setTimeouts(600_000);
});

afterAll(async () => {
  await run?.stop();
});

const pause = (ms: number) => new Promise((wake) => setTimeout(wake, ms));

/** A file's samples at 24 kHz mono, as floats between -1 and 1. */
function samples(mp3: string): Float32Array {
  const raw = execFileSync("sox", [mp3, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", String(RATE), "-"], { maxBuffer: 1 << 28 });
  const pcm = new Int16Array(raw.buffer, raw.byteOffset, raw.length >> 1);
  return Float32Array.from(pcm, (v) => v / 32_768);
}

/** The seconds at which each burst starts: the first sample above a third of the file's loudest, past the previous burst. */
function onsets(sound: Float32Array, count: number): number[] {
  let loudest = 0;
  for (const v of sound) loudest = Math.max(loudest, Math.abs(v));
  const found: number[] = [];
  if (loudest < 0.01) return found; // nothing was heard
  for (let k = 0; k < sound.length && found.length < count; k++) {
    if (Math.abs(sound[k]) < loudest / 3) continue;
    found.push(k / RATE);
    k += RATE; // past this burst
  }
  return found;
}

test("the two recordings of an online meeting keep one timeline: bursts heard by both sides at once", async () => {
  const { app } = run;
  await signIn(app);
  run.routeSound();
  const bursts = join(app.home, "bursts.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "16", bursts, "synth", String(BURST_SECONDS), "sine", "1000", "vol", "0.5", "pad", "0", String(EVERY - BURST_SECONDS), "repeat", String(COUNT - 1)]);
  await startOnlineMeeting(app, "Timeline", "");
  const liveAt = Date.now();
  await pause(liveAt + FIRST * 1000 - Date.now());
  const playedAt = Date.now();
  spawn("paplay", [`--device=${SINK}`, bursts], { stdio: "ignore" });
  await pause(playedAt + ((COUNT - 1) * EVERY + TAIL) * 1000 - Date.now());
  await app.session.run(`${HELPERS}
    await stopMeeting();
  `);

  const events = join(app.home, "Documents", "Zemly", "events");
  const [folder] = readdirSync(events);
  const at = (name: string) => join(events, folder, name);
  const files = ["audio_you.mp3", "audio_them.mp3"];
  await recordingsSettled(join(events, folder), files);
  // When each recorder started, from the meeting's trace: a burst's place in its file is due that long after it was played.
  const trace = meetingTrace(app.home, folder);
  const recorderStart = (target: string) => Date.parse(trace.find((l) => l.type === "recording" && l.data?.at === "start" && l.data?.target === target)!.t);
  const [you, them] = files.map((name) => onsets(samples(at(name)), COUNT));
  const [youDue, themDue] = files.map((name) => (playedAt - recorderStart(name)) / 1000);
  const seconds = (v: number) => (Number.isNaN(v) ? "not found" : `${v >= 0 ? "+" : ""}${v.toFixed(2)} s`);
  for (let k = 0; k < COUNT; k++) {
    const [y, t] = [you[k] ?? NaN, them[k] ?? NaN];
    console.log(
      `meeting recordings: burst at +${FIRST + k * EVERY} s: audio_you.mp3 ${y.toFixed(2)} s (${seconds(y - youDue - k * EVERY)} after its time), ` +
        `audio_them.mp3 ${t.toFixed(2)} s (${seconds(t - themDue - k * EVERY)}); them behind you ${seconds(t - y)}`,
    );
  }
  const gaps = (found: number[]) => found.slice(1).map((v, k) => (v - found[k]).toFixed(2)).join(", ");
  console.log(`meeting recordings: gaps between bursts (played ${EVERY} s apart): audio_you.mp3 ${gaps(you)} s, audio_them.mp3 ${gaps(them)} s`);
  const worst = Math.max(...you.map((v, k) => Math.abs(them[k] - v)));
  console.log(`meeting recordings: the two files at most ${worst.toFixed(2)} s apart (${you.length} and ${them.length} of ${COUNT} bursts found)`);
});
