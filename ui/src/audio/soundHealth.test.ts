import { expect, test } from "vitest";
import { STALLED_AFTER_MS, SoundWatch, type SoundTrouble } from "./soundHealth";

type Step = [at: number, what: "frames" | "ended" | Record<string, unknown>, you: SoundTrouble | null, them: SoundTrouble | null];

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
    else watch.status(what);
    expect(watch.health(at).trouble, JSON.stringify([at, what])).toEqual({ you, them });
  }
});

test("the microphone the helper records is told as it changes, and an unchanged answer is the same object", () => {
  const watch = new SoundWatch(0);
  expect(watch.health(0).mic).toBeUndefined();
  watch.status({ event: "mic", name: "alsa_input.b", description: "USB Mic", chosen: false });
  const first = watch.health(10);
  expect(first.mic).toEqual({ name: "alsa_input.b", description: "USB Mic", chosen: false });
  watch.frames(20);
  expect(watch.health(30)).toBe(first);
  watch.status({ event: "mic", name: null });
  expect(watch.health(40)).toMatchObject({ mic: null, lastMic: { description: "USB Mic" } });
});
