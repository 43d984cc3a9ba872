import { afterEach, expect, test, vi } from "vitest";
import { MemoryPlatform } from "../platform/memory";
import { FRAME_BYTES, FrameSplitter, openMeetingSound, together } from "./meetingSound";
import { INITIAL_MIC_MUTE, type MicMuteState } from "./mute";
import { SideFeed } from "./sideFeed";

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
  expect(ended).toEqual([{ type: "ended", samples: 5, wallSeconds: 2 }]);
  expect(told).toEqual([{ type: "recorder-ended" }]);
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

test.each<{ name: string; burst: Piece[] }>([
  { name: "every byte delivered", burst: [["sound", 1], ["muted", true], ["sound", 4], ["muted", false], ["sound", 1]] },
  { name: "some dropped on the way", burst: [["sound", 1], ["dropped", 1], ["muted", true], ["sound", 3], ["dropped", 1], ["muted", false]] },
])("a microphone muted 4 s, told to a page held up 7 s in one burst with its sound ($name): counted as 4 s", async ({ burst }) => {
  vi.useFakeTimers();
  const platform = new MemoryPlatform().handle("meeting_system_connect", () => null).handle("meeting_system_disconnect", () => null);
  let mute: MicMuteState = INITIAL_MIC_MUTE;
  const opening = openMeetingSound({ dual: true, mic: "", trace: () => {}, onMicMute: (apply) => (mute = apply(mute)) }, platform);
  await vi.advanceTimersByTimeAsync(0);
  const channel = platform.callsOf("meeting_system_connect")[0]!.channel as number;
  const sound = (seconds: number) => platform.push(channel, new Uint8Array(24_000 * seconds * FRAME_BYTES));
  const status = (line: object) => platform.fire("meeting:system_status", JSON.stringify(line));
  sound(1);
  const meetingSound = await opening;
  vi.advanceTimersByTime(7_000); // the page takes nothing meanwhile
  for (const [kind, value] of burst) {
    if (kind === "sound") sound(value);
    else if (kind === "dropped") status({ event: "dropped", bytes: 24_000 * value * FRAME_BYTES });
    else status({ event: "mic_muted", muted: value });
  }
  meetingSound.stop();
  expect(mute).toEqual({ muted: false, closedMs: 4_000, since: null });
});
