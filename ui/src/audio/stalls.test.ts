import { afterEach, expect, test, vi } from "vitest";
import { STALL_READ_MS, StallWatch, watchStalls, type Stall } from "./stalls";

/**
 * Readings every 250 ms of a context whose time goes by as `contextAt` says of the wall clock (ms
 * from the first reading); the stalls found, with the wall-clock time each was told.
 */
function stallsOf(contextAt: (wall: number) => number, lengthMs: number): (Stall & { at: number })[] {
  const watch = new StallWatch();
  const found: (Stall & { at: number })[] = [];
  for (let wall = 0; wall <= lengthMs; wall += STALL_READ_MS) {
    const stall = watch.see(10_000 + wall, 3 + contextAt(wall) / 1000);
    if (stall) found.push({ ...stall, at: wall });
  }
  const last = watch.end();
  return last ? [...found, { ...last, at: lengthMs }] : found;
}

/** A context that stands still from `from` to `to` (ms) and after it renders `madeUp` ms of it at once and goes on. */
const held = (from: number, to: number, madeUp: number) => (wall: number) => (wall < from ? wall : wall <= to ? from : wall - (to - from) + madeUp);

test.each([
  { name: "a context that keeps to the wall clock, its readings a few ms apart", contextAt: (w: number) => w - (w % 500 === 0 ? 20 : 0), stalls: [] },
  { name: "a hold-up of 0.4 s made up at once", contextAt: held(2_000, 2_400, 400), stalls: [] },
  { name: "3 s held, then rendered in a burst", contextAt: held(2_000, 5_000, 3_000), stalls: [{ seconds: 3, unrendered: 0, at: 5_250 }] },
  { name: "3 s held, 2 s of it never rendered", contextAt: held(2_000, 5_000, 1_000), stalls: [{ seconds: 3, unrendered: 2, at: 6_250 }] },
  {
    name: "two stalls, the first never made up",
    contextAt: (w: number) => held(8_000, 10_000, 2_000)(held(2_000, 3_500, 0)(w)),
    stalls: [
      { seconds: 1.5, unrendered: 1.5, at: 4_500 },
      { seconds: 2, unrendered: 0, at: 11_750 },
    ],
  },
  { name: "a stall going on at the end", contextAt: held(9_000, 20_000, 0), stalls: [{ seconds: 3, unrendered: 3, at: 12_000 }] },
])("the stalls of the audio context: $name", ({ contextAt, stalls }) => {
  expect(stallsOf(contextAt, stalls.some((s) => s.at === 12_000) ? 12_000 : 14_000)).toEqual(stalls);
});

test("what the context never rendered is counted over all its stalls, those made up but for a little too", () => {
  const watch = new StallWatch();
  // Ten hold-ups of 0.75 s, one every 2 s, each made up but for 0.15 s.
  let context = 0;
  for (let wall = 0; wall <= 24_000; wall += STALL_READ_MS) {
    const inCycle = wall % 2_000;
    const holding = wall < 20_000 && inCycle >= 1_000 && inCycle < 1_750;
    if (wall > 0 && !holding) context += STALL_READ_MS + (wall < 20_000 + STALL_READ_MS && inCycle === 1_750 ? 750 - 150 : 0);
    watch.see(wall, context / 1000);
  }
  expect(watch.total).toEqual({ wall: 24, context: 22.5, unrendered: 1.5 });
  // The context's time moves a buffer at a time: the readings' unevenness is no loss.
  const even = new StallWatch();
  for (let wall = 0; wall <= 4_000; wall += STALL_READ_MS) even.see(wall, (wall - (wall % 1_000 === 250 ? 60 : 0)) / 1000);
  even.see(4_100, 4.03);
  expect(even.total.unrendered).toBe(0);
});

afterEach(() => vi.useRealTimers());

test("each stall of a running context is traced, the one going on at the release too; a context before its first block is not stalled", () => {
  vi.useFakeTimers();
  let wall = 0;
  const context = { currentTime: 0 } as { currentTime: number };
  const traced: unknown[] = [];
  const stop = watchStalls(context as BaseAudioContext, (type, data) => traced.push([type, data]), () => wall);
  const tick = (contextAdvance: number) => {
    wall += STALL_READ_MS;
    context.currentTime += contextAdvance / 1000;
    vi.advanceTimersByTime(STALL_READ_MS);
  };
  for (let k = 0; k < 8; k++) tick(0); // not started: 2 s at 0
  for (let k = 0; k < 4; k++) tick(STALL_READ_MS);
  for (let k = 0; k < 12; k++) tick(0); // 3 s held
  tick(3_000 + STALL_READ_MS); // the burst
  for (let k = 0; k < 8; k++) tick(0); // held again until the release
  stop();
  tick(0);
  expect(traced).toEqual([
    ["audio_stall", { seconds: 3, unrenderedSeconds: 0 }],
    ["audio_stall", { seconds: 2, unrenderedSeconds: 2 }],
    ["audio_clock", { wallSeconds: 6, contextSeconds: 4, unrenderedSeconds: 2 }],
  ]);
});
