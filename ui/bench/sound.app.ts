// Whether the sound both sides delivered reaches the recordings and the live transcription, in the
// real application against the fakes (an online meeting, the tone on PulseAudio's null sink that both
// sides hear): a meeting stopped as soon as both sides are heard, with a steady tone; and a meeting
// under a stated stress, the application pinned to two cores with busy loops on them, with a tone of
// 1 s on and 1 s off. Per side: the seconds of sound delivered (what the meeting's trace says the
// computer's sound bridge relayed; the microphone's is what was played), the seconds of tone in each
// recording and its holes, the recording's length against the time it was recorded, the seconds of
// it played at a changed speed (its tone off 440 Hz), and the seconds each live session received;
// then the audio context's stalls and every loss the trace records, and what the recap said.
import { readdirSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { afterAll, beforeAll, test } from "vitest";
import { HELPERS, meetingTrace, recordingsSettled, signIn, SPEECH, startMeetingApp, startOnlineMeeting, STEADY, type MeetingApp, type TraceLine } from "../e2e/meetingApp";
import { busyCores } from "../e2e/processes";
import { HEARD_CHANGE, MEASURED_CHANGE } from "../e2e/pitch";
import { pitchIn, toneIn } from "../e2e/sound";

const smoke = process.env.ZEMLY_BENCH_SOUND_SMOKE === "1";
/** The stressed meeting's length in seconds. */
const LENGTH = Number(process.env.ZEMLY_BENCH_SOUND_LENGTH ?? (smoke ? 20 : 120));
/** The cores the application is pinned to, and the busy loops on each of them. */
const CORES = process.env.ZEMLY_BENCH_SOUND_CORES ?? "0,1";
const LOOPS_PER_CORE = Number(process.env.ZEMLY_BENCH_SOUND_LOOPS ?? 10);
/** The steady tone's meeting is stopped this long after both sides are heard, as a short meeting would be. */
const STOP_AFTER = 3;
const RATE = 24_000;

const pause = (ms: number) => new Promise((wake) => setTimeout(wake, ms));
const say = (line: string) => console.log(`meeting sound: ${line}`);

/** The meeting's folder, once both recordings have stopped growing, and its trace once the meeting has ended. */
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

/** Stops the meeting from the status bar and waits for the recap. */
async function stop(run: MeetingApp): Promise<void> {
  await run.app.session.run(`${HELPERS}
    await stopMeeting(120000);
  `);
}

/** The figures of one meeting: per side delivered, recorded, sent and lost; `playedTone` is the tone the sink played while each recorder ran. */
async function report(run: MeetingApp, what: string, liveFor: number, stoppedAt: number, live: { samplesBy: number[] }, playedTone: (from: number, to: number) => number): Promise<void> {
  const { folder, trace } = await finished(run);
  const recordingAt = (at: string, target: string) => Date.parse(trace.find((l) => l.type === "recording" && l.data?.at === at && l.data?.target === target)?.t ?? "") || NaN;
  const startOf = (target: string) => recordingAt("start", target);
  const relayed = trace.filter((l) => l.type === "system_audio" && l.data?.event === "relayed").map((l) => l.data!);
  const played = trace.find((l) => l.type === "system_sound" && l.data?.at === "drained")?.data;
  const bridge =
    (relayed.length > 0 ? `${(Number(relayed.at(-1)!.bytes) / 2 / RATE).toFixed(1)} s relayed by the bridge, ${(Number(relayed.at(-1)!.droppedBytes) / 2 / RATE).toFixed(1)} s dropped there` : "the bridge's figures not traced") +
    (played ? `, ${Number(played.seconds).toFixed(1)} s reached the player` : "");
  const losses = trace.filter(
    (l) =>
      (l.type === "system_audio" && l.data?.event === "dropped") ||
      (l.type === "system_sound" && l.data?.at !== "drained") ||
      (l.type === "audio_send" && l.data?.at === "stop") ||
      // The context stopped rendering for a while: both sides miss that stretch.
      (l.type === "audio_ctx" && l.data?.state !== "running"),
  );
  const sides: ["you" | "them", string, string][] = [
    ["you", "audio_you.mp3", `the microphone heard the sink`],
    ["them", "audio_them.mp3", bridge],
  ];
  sides.forEach(([side, file, delivered], k) => {
    const found = toneIn(join(folder, file));
    const holes = found.holes.map(([from, to]) => `${from.toFixed(1)}–${to.toFixed(1)} s`).join(", ") || "none";
    const played = playedTone(startOf(file), stoppedAt);
    const recorded = (recordingAt("stop", file) - startOf(file)) / 1000;
    const speed = pitchIn(join(folder, file));
    const sent = (live.samplesBy[k] ?? 0) / 16_000;
    say(
      `${what}, ${side}: delivered: ${delivered}, ${played.toFixed(1)} s of tone played while its recorder ran; ` +
        `recorded: ${found.length.toFixed(1)} s of ${file} in ${recorded.toFixed(1)} s of recording, ${found.tone.toFixed(1)} s of it tone, silent over 1.2 s: ${holes}; ` +
        `at a changed speed: ${speed.measured.toFixed(1)} s off 440 Hz by over ${MEASURED_CHANGE * 100} %, ${speed.heard.toFixed(1)} s by over ${HEARD_CHANGE * 100} %` +
        `${speed.heard > 0 ? ` (up to ${Math.round(speed.highest)} Hz)` : ""}; ` +
        `sent: ${sent.toFixed(1)} s to live session ${k} (live for ${liveFor.toFixed(1)} s)`,
    );
  });
  const stalls = trace.filter((l) => l.type === "audio_stall").map((l) => l.data!);
  const total = (key: string) => stalls.reduce((sum, stall) => sum + Number(stall[key]), 0).toFixed(1);
  const clock = trace.find((l) => l.type === "audio_clock")?.data;
  say(
    `${what}: the audio context stalled ${stalls.length} times, ${total("seconds")} s in all${stalls.length > 0 ? `: ${stalls.map((s) => `${s.seconds} s`).join(", ")}` : ""}; ` +
      (clock ? `it ran ${clock.contextSeconds} s in ${clock.wallSeconds} s and never rendered ${clock.unrenderedSeconds} s` : "its time against the wall clock not traced"),
  );
  say(`${what}: losses in the trace: ${losses.length === 0 ? "none" : losses.map((l) => `${l.type} ${JSON.stringify(l.data)}`).join(" ")}`);
  say(`${what}: the recap: ${await run.app.session.run<string>(`return [...document.querySelectorAll('[role="dialog"] h2, [role="dialog"] p')].map((p) => p.textContent).join(" | ")`)}`);
}

let run: MeetingApp;
let endLoops: () => void = () => undefined;

beforeAll(async () => {
  run = await startMeetingApp();
  await run.app.session.setTimeouts(600_000);
  await signIn(run.app);
  run.routeSound();
});

afterAll(async () => {
  endLoops();
  await run?.stop();
});

test.each([
  { name: `stopped ${STOP_AFTER} s after both sides are heard, a steady tone`, stress: false },
  { name: `${LENGTH} s with ${LOOPS_PER_CORE} busy loops on each of cores ${CORES} the application is pinned to, a tone of 1 s on and 1 s off`, stress: true },
])("the sound delivered, recorded and sent per side in a meeting $name", async ({ name, stress }) => {
  const { app, fakes } = run;
  let playedTone: (from: number, to: number) => number;
  if (stress) {
    endLoops = busyCores(app.home, CORES, LOOPS_PER_CORE);
    const toneFrom = run.playTone("speech.wav", SPEECH);
    // 1 s on, 1 s off from `toneFrom`: the seconds of tone between two instants.
    const upTo = (at: number) => {
      const s = Math.max(0, (at - toneFrom) / 1000);
      return Math.floor(s / 2) + Math.min(1, s % 2);
    };
    playedTone = (from, to) => upTo(to) - upTo(from);
  } else {
    run.playTone("steady.wav", STEADY);
    playedTone = (from, to) => (to - from) / 1000;
  }
  const before = (await fakes.state()).samplesBy.length;
  const startedAt = Date.now();
  await startOnlineMeeting(app, stress ? "Stressed" : "Short", "");
  await pause((stress ? LENGTH : STOP_AFTER) * 1000);
  const stoppedAt = Date.now();
  await stop(run);
  endLoops();
  run.stopTone();
  const sent = (await fakes.state()).samplesBy.slice(before);
  await report(run, name, (stoppedAt - startedAt) / 1000, stoppedAt, { samplesBy: sent }, playedTone);
  // The next meeting starts from the home page.
  await app.session.run(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]'))?.click();
    await wait(() => button("Start meeting"), "the meeting to end", 120000);
    button("Home", nav()).click();
  `);
});
