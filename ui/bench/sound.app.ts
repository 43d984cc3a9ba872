// Whether the sound both sides deliver reaches the recordings and the live transcription whole and on
// one timeline, in the real application against the fakes (an online meeting, a tone of 1 s on and 1 s
// off on PulseAudio's null sink that both sides hear, a `parec` copy of the sink beside it), with the
// application pinned to two cores and busy loops on them, a meeting per number of loops a core. Per
// side: the holes in the tone (runs of its sounding seconds cut by more than 20 ms), the seconds of
// tone missing against what the sink played while the recording ran, the recording's sound against
// its wall-clock time, the tone's onsets (the markers) against the other side's and the `parec` copy's,
// and the seconds each live session received; then every loss the trace records and what the recap
// said.
import { spawn, type ChildProcess } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { afterAll, beforeAll, test } from "vitest";
import { HELPERS, meetingTrace, recordingsSettled, signIn, SINK, SPEECH, startMeetingApp, startOnlineMeeting, type MeetingApp, type TraceLine } from "../e2e/meetingApp";
import { busyCores } from "../e2e/processes";
import { rawToneRuns, toneIn, toneRuns } from "../e2e/sound";

const smoke = process.env.ZEMLY_BENCH_SOUND_SMOKE === "1";
/** Each meeting's length in seconds. */
const LENGTH = Number(process.env.ZEMLY_BENCH_SOUND_LENGTH ?? (smoke ? 20 : 120));
/** The cores the application is pinned to, and the busy loops a core of each meeting. */
const CORES = process.env.ZEMLY_BENCH_SOUND_CORES ?? "0,1";
const LOOPS = (process.env.ZEMLY_BENCH_SOUND_LOOPS ?? (smoke ? "2" : "1,2,3,10")).split(",").map(Number);

const pause = (ms: number) => new Promise((wake) => setTimeout(wake, ms));
const say = (line: string) => console.log(`meeting sound: ${line}`);
const round = (seconds: number) => seconds.toFixed(2);

/** The newest meeting's folder, once both recordings have stopped growing, and its trace once the meeting has ended. */
async function finished(run: MeetingApp): Promise<{ folder: string; trace: TraceLine[] }> {
  const events = join(run.app.home, "Documents", "Zemly", "events");
  const folder = readdirSync(events).map((name) => join(events, name)).sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)[0];
  await recordingsSettled(folder);
  const trace = () => meetingTrace(run.app.home, basename(folder));
  for (const deadline = Date.now() + 60_000; !trace().some((line) => line.type === "meeting_end"); await pause(500)) {
    if (Date.now() > deadline) throw new Error("no meeting_end in the trace");
  }
  return { folder, trace: trace() };
}

/**
 * The holes (cuts over 20 ms) in the tone's sounding seconds: runs, or pauses, shorter than a second
 * by more than two 20 ms windows (the MP3's ringing and the windows' edges move each edge by one).
 */
function holesIn(runs: [number, number][]): number {
  const inner = runs.slice(1, -1);
  let holes = 0;
  for (let k = 0; k < inner.length; k++) {
    if (inner[k][1] - inner[k][0] < 0.94) holes++;
    if (k > 0 && inner[k][0] - inner[k - 1][1] < 0.94) holes++;
  }
  return holes;
}

/** The onset nearest to `at` among `onsets`, as the difference (s). */
const nearest = (at: number, onsets: number[]) => onsets.reduce((best, o) => (Math.abs(o - at) < Math.abs(best) ? o - at : best), Infinity);

let run: MeetingApp;
let endLoops: () => void = () => undefined;
let copy: ChildProcess | undefined;

beforeAll(async () => {
  run = await startMeetingApp();
  await run.app.session.setTimeouts(600_000);
  await signIn(run.app);
  run.routeSound();
});

afterAll(async () => {
  endLoops();
  copy?.kill();
  await run?.stop();
});

test.each(LOOPS.map((loops) => ({ loops })))("the sound recorded and sent per side in a meeting with $loops busy loops a core", async ({ loops }) => {
  const { app, fakes } = run;
  const what = `${LENGTH} s, ${loops} busy loops on each of cores ${CORES}`;
  const raw = join(app.home, `sink-${loops}.raw`);
  const copyFrom = Date.now();
  copy = spawn("parec", [`--device=${SINK}.monitor`, "--format=s16le", "--rate=24000", "--channels=1", "--raw", raw], { stdio: "ignore" });
  const toneFrom = run.playTone("speech.wav", SPEECH);
  endLoops = busyCores(app.home, CORES, loops);
  const before = (await fakes.state()).samplesBy.length;
  await startOnlineMeeting(app, `Loops${loops}`, "");
  await pause(LENGTH * 1000);
  await app.session.run(`${HELPERS} await stopMeeting(600000);`);
  endLoops();
  run.stopTone();
  copy.kill();
  const sent = (await fakes.state()).samplesBy.slice(before);
  const { folder, trace } = await finished(run);
  const sinkOnsets = rawToneRuns(raw).map(([from]) => copyFrom + from * 1000);
  // 1 s on, 1 s off from `toneFrom`: the seconds of tone the sink played between two instants.
  const upTo = (at: number) => {
    const s = Math.max(0, (at - toneFrom) / 1000);
    return Math.floor(s / 2) + Math.min(1, s % 2);
  };
  const onsets: number[][] = [];
  (["you", "them"] as const).forEach((side, k) => {
    const file = `audio_${side}.mp3`;
    const start = trace.find((l) => l.type === "recording" && l.data?.at === "start" && l.data?.target === file);
    const stop = trace.find((l) => l.type === "recording" && l.data?.at === "stop" && l.data?.target === file);
    // The wall-clock time of the recording's first sample: its run's start less what was held for it.
    const zero = Date.parse(start?.t ?? "") - Number(start?.data?.heldSeconds ?? 0) * 1000;
    const runs = toneRuns(join(folder, file));
    const length = toneIn(join(folder, file)).length;
    const recordedFor = Number(stop?.data?.wallSeconds ?? (Date.parse(stop?.t ?? "") - Date.parse(start?.t ?? "")) / 1000);
    const heard = runs.reduce((sum, [from, to]) => sum + to - from, 0);
    const played = upTo(zero + recordedFor * 1000) - upTo(zero);
    onsets.push(runs.slice(1, -1).map(([from]) => from));
    // Against the sink's own onsets (the copy's): the file's onsets placed by the wall clock, each off
    // the nearest by less than the tone's period; their spread is how far the file's timeline wandered.
    const toSink = onsets[k].map((at) => nearest(zero + at * 1000, sinkOnsets) / 1000).filter((d) => Math.abs(d) < 1).sort((a, b) => a - b);
    const spread = toSink.length > 0 ? toSink.at(-1)! - toSink[0] : NaN;
    say(
      `${what}, ${side}: ${holesIn(runs)} holes over 20 ms; ${round(Math.max(0, played - heard))} s of ${round(played)} s of tone missing; ` +
        `${round(length)} s of sound in ${round(recordedFor)} s of recording; markers against the parec copy: ${round(toSink[toSink.length >> 1] ?? NaN)} s off at the median, ${round(spread)} s from first to last; ` +
        `live: ${round((sent[k] ?? 0) / 16_000)} s sent`,
    );
  });
  // Each of the microphone's markers against the nearest of the computer's (a hole can split a run in one file only).
  const apart = onsets[0].map((at) => Math.abs(nearest(at, onsets[1]))).filter((d) => d < 1);
  say(`${what}: the two sides' markers at most ${round(Math.max(0, ...apart))} s apart (${apart.length} of ${onsets[0].length} markers paired)`);
  const losses = trace.filter((l) => (l.type === "system_audio" && ["gap", "dropped"].includes(String(l.data?.event))) || (l.type === "audio_send" && l.data?.at === "stop") || (l.type === "system_sound"));
  say(`${what}: losses in the trace: ${losses.length === 0 ? "none" : losses.map((l) => `${l.type} ${JSON.stringify(l.data)}`).join(" ")}`);
  say(`${what}: the recap: ${await app.session.run<string>(`return [...document.querySelectorAll('[role="dialog"] h2, [role="dialog"] p')].map((p) => p.textContent).join(" | ")`)}`);
  // The next meeting starts from the home page.
  await app.session.run(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]'))?.click();
    await wait(() => button("Start meeting"), "the meeting to end", 120000);
    button("Home", nav()).click();
  `);
});
