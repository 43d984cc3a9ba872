import { expect, test } from "vitest";
import { GAPS_APART_MS, MISSING_AFTER_MS, STALLED_AFTER_MS, SoundWatch, type SoundTrouble } from "./soundHealth";

/** "frames": frames came reaching the present; `{ until }`: frames came reaching only so far. */
type Step = [at: number, what: "frames" | "ended" | { until: number } | Record<string, unknown>, you: SoundTrouble | null, them: SoundTrouble | null];

/** The helper's gap lines for `side`, 40 ms of silence each, every 40 ms from `from` to `to` (ms). */
const gapsEvery40 = (side: string, from: number, to: number): Step[] =>
  Array.from({ length: (to - from) / 40 }, (_, k) => [from + 40 * k, { event: "gap", side, seconds: 0.04 }, null, null]);

test.each<[string, Step[]]>([
  [
    "frames that stop coming stall both sides within a few seconds; frames again clear it",
    [
      [0, "frames", null, null],
      [STALLED_AFTER_MS - 1, {}, null, null],
      [STALLED_AFTER_MS, {}, "stalled", "stalled"],
      [STALLED_AFTER_MS + 500, "frames", null, null],
    ],
  ],
  [
    "a page held up takes the sound late: stalled once what came reaches that far behind the present, though frames keep coming",
    [
      [1_000, "frames", null, null],
      [4_000, { until: 1_500 }, null, null],
      [4_500, { until: 1_500 }, "stalled", "stalled"],
      [5_000, { until: 4_900 }, null, null],
    ],
  ],
  [
    "a microphone that delivers nothing while the computer's sound comes: missing once its gaps have filled a few seconds, and until they stop",
    [
      ...gapsEvery40("you", 0, MISSING_AFTER_MS - 40),
      [MISSING_AFTER_MS - 40, { event: "gap", side: "you", seconds: 0.04 }, "missing", null],
      [MISSING_AFTER_MS, "frames", "missing", null],
      [MISSING_AFTER_MS - 40 + GAPS_APART_MS - 1, "frames", "missing", null],
      [MISSING_AFTER_MS - 40 + GAPS_APART_MS, "frames", null, null],
    ],
  ],
  [
    "gaps far apart do not add up; one long gap (the machine stopped) is said until the sound goes on",
    [
      [0, { event: "gap", side: "them", seconds: 2 }, null, null],
      [GAPS_APART_MS, { event: "gap", side: "them", seconds: 2 }, null, null],
      [GAPS_APART_MS + 100, { event: "gap", side: "them", seconds: 360 }, null, "missing"],
      [2 * GAPS_APART_MS + 100, "frames", null, null],
    ],
  ],
  [
    "a helper started again is said until its sound comes; one that gave up stays ended",
    [
      [0, { event: "helper-ended", status: null, restarting: true }, "helper", "helper"],
      [5_000, {}, "helper", "helper"],
      [5_100, "frames", null, null],
      [6_000, { event: "helper-ended", status: 1, restarting: false }, "ended", "ended"],
      [7_000, "frames", "ended", "ended"],
    ],
  ],
  [
    "the sound server gone holds until it is back, though the helper's filled silence keeps coming",
    [
      [0, { event: "server-lost" }, "server", "server"],
      [1_000, "frames", "server", "server"],
      [2_000, { event: "server-back" }, null, null],
    ],
  ],
  [
    "a helper ended while the sound server was gone: what it said of the server ends with it, the next one's sound clears both",
    [
      [0, { event: "server-lost" }, "server", "server"],
      [500, { event: "helper-ended", status: null, restarting: true }, "helper", "helper"],
      [3_000, "frames", null, null],
      [4_000, { event: "server-lost" }, "server", "server"],
      [5_000, "frames", "server", "server"],
    ],
  ],
  [
    "no microphone is the microphone side's only; the computer's sound arrives on",
    [
      [0, { event: "mic", name: null }, "no-mic", null],
      [1_000, "frames", "no-mic", null],
      [2_000, { event: "mic", name: "alsa_input.usb", description: "Headset", chosen: true }, null, null],
    ],
  ],
  ["the bridge's end before the meeting's", [[0, "ended", "ended", "ended"]]],
])("%s", (_name, steps) => {
  const watch = new SoundWatch(0);
  for (const [at, what, you, them] of steps) {
    if (what === "frames") watch.frames(at);
    else if (what === "ended") watch.ended();
    else if (typeof what.until === "number") watch.frames(what.until);
    else watch.status(what, at);
    expect(watch.health(at).trouble, JSON.stringify([at, what])).toEqual({ you, them });
  }
});

test("the microphone the helper records is told as it changes, and an unchanged answer is the same object", () => {
  const watch = new SoundWatch(0);
  expect(watch.health(0).mic).toBeUndefined();
  watch.status({ event: "mic", name: "alsa_input.b", description: "USB Mic", chosen: false }, 0);
  const first = watch.health(10);
  expect(first.mic).toEqual({ name: "alsa_input.b", description: "USB Mic", chosen: false });
  watch.frames(20);
  expect(watch.health(30)).toBe(first);
  watch.status({ event: "mic", name: null }, 30);
  expect(watch.health(40)).toMatchObject({ mic: null, lastMic: { description: "USB Mic" } });
});
