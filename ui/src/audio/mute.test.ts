import { describe, expect, test } from "vitest";
import { INITIAL_MIC_MUTE, markMuted, markUnmuted, mutedMillis, stepTracer } from "./mute";
import { PARCEL_BYTES, Parceller } from "./parceller";

test("mute bookkeeping: intervals add up, an open one counts until now", () => {
  let s = markMuted(INITIAL_MIC_MUTE, 1_000);
  expect(markMuted(s, 5_000)).toBe(s);
  expect(mutedMillis(s, 4_000)).toBe(3_000);
  s = markUnmuted(s, 4_000);
  expect(markUnmuted(s, 9_000)).toBe(s);
  expect(s).toEqual({ muted: false, closedMs: 3_000, since: null });
  expect(mutedMillis(markMuted(s, 10_000), 9_000)).toBe(3_000); // a clock going back counts 0
});

test("stepTracer names each entered step before passing the record on", () => {
  const seen: string[] = [];
  const trace = stepTracer((type) => seen.push(`trace ${type}`), (step) => seen.push(`step ${step}`));
  trace("startup_step", { step: "getusermedia", at: "enter" });
  trace("startup_step", { step: "getusermedia", at: "ok" });
  trace("audio_ctx", { state: "running" });
  expect(seen).toEqual(["step getusermedia", "trace startup_step", "trace startup_step", "trace audio_ctx"]);
});

describe("16 kHz frames make 3,200-byte parcels, bytes in order", () => {
  test.each([
    { name: "20 ms frames are gathered", frames: Array(11).fill(640), parcels: 2, uncopied: 0 },
    // The transcription's node posts a parcel's worth at a time: each is handed on as it came.
    { name: "frames of a parcel each are handed on as they came", frames: Array(3).fill(PARCEL_BYTES), parcels: 3, uncopied: 3 },
    { name: "frames out of step with the parcels are gathered", frames: [640, PARCEL_BYTES, PARCEL_BYTES, 2_560], parcels: 3, uncopied: 0 },
  ])("$name", ({ frames, parcels, uncopied }) => {
    const got: Uint8Array[] = [];
    const parceller = new Parceller((p) => got.push(p));
    const sent = frames.map((length, f) => Uint8Array.from({ length }, (_, k) => (frames.slice(0, f).reduce((a, b) => a + b, 0) + k) & 0xff).buffer);
    for (const frame of sent) parceller.push(frame);
    expect(got.map((p) => p.length)).toEqual(Array(parcels).fill(PARCEL_BYTES));
    expect(got.every((p, n) => p.every((byte, k) => byte === ((n * PARCEL_BYTES + k) & 0xff)))).toBe(true);
    expect(got.filter((p) => sent.includes(p.buffer as ArrayBuffer)).length).toBe(uncopied);
  });
});
