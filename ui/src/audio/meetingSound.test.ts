import { expect, test } from "vitest";
import { FrameSplitter, together } from "./meetingSound";
import { SideFeed } from "./sideFeed";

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
