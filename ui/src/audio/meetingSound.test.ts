import { afterEach, expect, test, vi } from "vitest";
import { MemoryPlatform } from "../platform/memory";
import { FRAME_BYTES, FrameSplitter, openMeetingSound, together, type MeetingSound } from "./meetingSound";
import { INITIAL_MIC_MUTE, type MicMuteState } from "./mute";
import { SideFeed } from "./sideFeed";
import type { SoundHealth } from "./soundHealth";

afterEach(() => vi.useRealTimers());

const frames = (...pairs: [number, number][]) => new Uint8Array(Int16Array.from(pairs.flat()).buffer);

test("the bridge's pieces cut anywhere: each frame's two samples go to their sides, in order", () => {
  const bytes = frames([1, -1], [2, -2], [3, -3], [300, -300]);
  const splitter = new FrameSplitter();
  const you: number[] = [];
  const them: number[] = [];
  for (const [from, to] of [[0, 3], [3, 9], [9, 10], [10, 16]]) {
    const [mine, theirs] = splitter.split(bytes.subarray(from, to));
    you.push(...mine);
    them.push(...theirs);
  }
  expect([you, them]).toEqual([[1, 2, 3, 300], [-1, -2, -3, -300]]);
  expect([...together(Int16Array.of(30_000, -5), Int16Array.of(10_000, 5))]).toEqual([32_767, 0]);
});

test("a side's sound before its recorder is held for it; the end marks it behind every sample and tells the run what it got against the wall clock", () => {
  let now = 1_000;
  const feed = new SideFeed({ now: () => now });
  const told: unknown[] = [];
  feed.port.addEventListener("message", (event) => told.push(event.data));
  feed.push(Int16Array.of(1, 2));
  now = 1_500;
  feed.push(Int16Array.of(3));
  expect(feed.heldSeconds()).toBe(3 / 24_000);
  const recorder: unknown[] = [];
  const ended: unknown[] = [];
  feed.port.postMessage({ type: "attach-recorder-port", recorderPort: { postMessage: (m: unknown) => recorder.push(m instanceof ArrayBuffer ? [...new Int16Array(m)] : m) }, endedPort: { postMessage: (m: unknown) => ended.push(m) } });
  feed.push(Int16Array.of(4));
  now = 3_000;
  feed.endAsked();
  now = 9_000; // the last of the sound comes late: the run's wall clock ends where the end was asked
  feed.push(Int16Array.of(5));
  feed.port.postMessage({ type: "end-recorder" });
  feed.push(Int16Array.of(6)); // after the end: no run takes it
  expect(recorder).toEqual([[1, 2], [3], [4], [5], { type: "end" }]);
  expect(ended).toEqual([{ type: "ended", samples: 5, wallSeconds: 2, unrecordedGapSeconds: { you: 0, them: 0 } }]);
  expect(told).toEqual([{ type: "recorder-ended" }]);
});

test("a side's run tells how much of the silence put in for gaps never reached it: what it got of a gap, before or after it started, is in the recording", () => {
  const feed = new SideFeed();
  const second = (seconds: number) => new Int16Array(24_000 * seconds);
  let ended: unknown;
  feed.gap("you", 12_000); // half a second before the meeting's first sound, held for the recorder
  feed.push(second(1));
  feed.port.postMessage({ type: "attach-recorder-port", recorderPort: { postMessage: () => undefined }, endedPort: { postMessage: (m: unknown) => (ended = m) } });
  feed.gap("them", 48_000);
  feed.push(second(1)); // half the computer's 2 s gap reached the run...
  feed.port.postMessage({ type: "end-recorder" }); // ...then the recording ended
  feed.gap("them", 24_000);
  feed.push(second(1));
  expect(ended).toMatchObject({ samples: 48_000, unrecordedGapSeconds: { you: 0, them: 1 } });
});

test("a side reports its level only while a level bar asks", () => {
  const feed = new SideFeed();
  const peaks: number[] = [];
  feed.port.addEventListener("message", (event) => event.data?.type === "meter" && peaks.push(event.data.peak));
  feed.push(new Int16Array(2_400).fill(16_384));
  feed.port.postMessage({ type: "meter", on: true });
  feed.push(new Int16Array(2_400).fill(16_384));
  feed.port.postMessage({ type: "meter", on: false });
  feed.push(new Int16Array(2_400).fill(16_384));
  expect(peaks).toEqual([0.5]);
});

type Piece = ["sound" | "dropped", number] | ["muted", boolean];

/** A meeting's sound opening on the memory platform, keeping the microphone's mute it tells; `sound` pushes that many seconds. */
async function openingWithMute() {
  vi.useFakeTimers();
  const platform = new MemoryPlatform().handle("meeting_system_connect", () => null).handle("meeting_system_disconnect", () => null);
  const kept = { mute: INITIAL_MIC_MUTE as MicMuteState };
  const opening = openMeetingSound({ dual: true, mic: "", trace: () => {}, onMicMute: (apply) => (kept.mute = apply(kept.mute)) }, platform);
  await vi.advanceTimersByTimeAsync(0);
  const channel = platform.callsOf("meeting_system_connect")[0]!.channel as number;
  const sound = (seconds: number) => platform.push(channel, new Uint8Array(24_000 * seconds * FRAME_BYTES));
  const status = (line: object) => platform.fire("meeting:system_status", JSON.stringify(line));
  return { opening, kept, sound, status };
}

test.each<{ name: string; burst: Piece[] }>([
  { name: "every byte delivered", burst: [["sound", 1], ["muted", true], ["sound", 4], ["muted", false], ["sound", 1]] },
  { name: "some dropped on the way", burst: [["sound", 1], ["dropped", 1], ["muted", true], ["sound", 3], ["dropped", 1], ["muted", false]] },
])("a microphone muted 4 s, told to a page held up 7 s in one burst with its sound ($name): counted as 4 s", async ({ burst }) => {
  const { opening, kept, sound, status } = await openingWithMute();
  sound(1);
  const meetingSound = await opening;
  vi.advanceTimersByTime(7_000); // the page takes nothing meanwhile
  for (const [kind, value] of burst) {
    if (kind === "sound") sound(value);
    else if (kind === "dropped") status({ event: "dropped", bytes: 24_000 * value * FRAME_BYTES });
    else status({ event: "mic_muted", muted: value });
  }
  meetingSound.stop();
  expect(kept.mute).toEqual({ muted: false, closedMs: 4_000, since: null });
});

test("a microphone muted when its helper ended is muted no more once that helper has ended: the next one tells anew, and only if it is muted", async () => {
  const { opening, kept, sound, status } = await openingWithMute();
  // Sound as it comes, with the time it takes.
  const comes = (seconds: number) => {
    vi.advanceTimersByTime(seconds * 1000);
    sound(seconds);
  };
  comes(1);
  const meetingSound = await opening;
  status({ event: "mic_muted", muted: true });
  comes(2);
  status({ event: "helper-ended", status: null, restarting: true });
  // The next helper's microphone is not muted (unmuted meanwhile, or another one): it says nothing of it.
  comes(5);
  expect(kept.mute.muted).toBe(false);
  meetingSound.stop();
  expect(kept.mute).toEqual({ muted: false, closedMs: 2_000, since: null });
});

/** A meeting's sound opened on the memory platform, its first 0.1 s of sound taken. */
async function openedSound(onSound?: (health: SoundHealth) => void) {
  vi.useFakeTimers();
  const platform = new MemoryPlatform().handle("meeting_system_connect", () => null).handle("meeting_system_disconnect", () => null);
  const opening = openMeetingSound({ dual: true, mic: "", trace: () => {}, onMicMute: () => {}, onSound }, platform);
  await vi.advanceTimersByTimeAsync(0);
  const channel = platform.callsOf("meeting_system_connect")[0]!.channel as number;
  const sound = (seconds: number) => platform.push(channel, new Uint8Array(Math.round(24_000 * seconds) * FRAME_BYTES));
  sound(0.1);
  return { meetingSound: await opening, sound, end: () => platform.push(channel, new Uint8Array(0)) };
}

/** Both sides' recorder runs: the samples each got, and what its end told. */
function recordRuns(meetingSound: MeetingSound) {
  return [meetingSound.node, meetingSound.themNode!].map((node) => {
    const run = { samples: 0, ended: undefined as unknown };
    const recorderPort = { postMessage: (m: unknown) => m instanceof ArrayBuffer && (run.samples += m.byteLength / 2) };
    node.port.postMessage({ type: "attach-recorder-port", recorderPort, endedPort: { postMessage: (m: unknown) => (run.ended = m) } });
    return run;
  });
}

test("Stop pressed 10 s into a meeting whose page takes the sound late: each recording ends at the press, however much the helper delivered until the stop reached it", async () => {
  const { meetingSound, sound, end } = await openedSound();
  const runs = recordRuns(meetingSound);
  vi.advanceTimersByTime(10_000);
  sound(4.9); // the page is 5 s behind
  const draining = meetingSound.drainSystem();
  vi.advanceTimersByTime(3_000); // the helper stops 3 s after the press and delivers the rest
  sound(7);
  end();
  await vi.advanceTimersByTimeAsync(1_000);
  await draining;
  // The first 0.1 s was heard before it came: the press is 10.1 s of sound in.
  expect(runs).toEqual([0, 1].map(() => ({ samples: 242_400, ended: { type: "ended", samples: 242_400, wallSeconds: 10, unrecordedGapSeconds: { you: 0, them: 0 } } })));
});

test("Stop pressed a minute in, the page 40 s of sound behind and taking it slowly: the recordings wait for all of it up to the press for as long as it keeps coming", async () => {
  const { meetingSound, sound } = await openedSound();
  const runs = recordRuns(meetingSound);
  vi.advanceTimersByTime(60_000);
  sound(19.9);
  let drained = false;
  void meetingSound.drainSystem().then(() => (drained = true));
  for (let k = 0; k < 5; k++) {
    await vi.advanceTimersByTimeAsync(10_000);
    sound(8.04); // the helper's end never comes
  }
  await vi.advanceTimersByTimeAsync(1_000);
  expect([drained, runs.map((run) => run.samples)]).toEqual([true, [1_442_400, 1_442_400]]);
});

test("a page held up takes the sound late: both sides are said stalled once what came reaches 3 s behind the present", async () => {
  const told: SoundHealth["trouble"][] = [];
  const { meetingSound, sound } = await openedSound((health) => told.push(health.trouble));
  for (let second = 0; second < 5; second++) {
    vi.advanceTimersByTime(1_000);
    sound(0.25); // a quarter of each second's sound comes in it
  }
  meetingSound.stop();
  expect(told).toEqual([
    { you: null, them: null },
    { you: "stalled", them: "stalled" },
  ]);
});
