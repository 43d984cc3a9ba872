import { describe, expect, test } from "vitest";
import { PcmFramer, type PortLike } from "./pcmFramer";

class RecordingPort implements PortLike {
  messages: { message: unknown; transfer?: Transferable[] }[] = [];
  postMessage(message: unknown, transfer?: Transferable[]) {
    this.messages.push({ message, transfer });
  }
  frames() {
    return this.messages.filter((m) => m.message instanceof ArrayBuffer).map((m) => new Int16Array(m.message as ArrayBuffer));
  }
}

const block = (fill: (k: number) => number) => Float32Array.from({ length: 128 }, (_, k) => fill(k));

describe("PcmFramer", () => {
  test.each([
    [48_000, 24_000, 480, 2],
    [48_000, 16_000, 320, 3],
    [44_100, 24_000, 480, 1.8375],
    [44_100, 16_000, 320, 2.75625],
  ])("at %d Hz a %d Hz node cuts exact %d-sample frames over 10 s", (rate, target, frameSamples, ratio) => {
    const own = new RecordingPort();
    const framer = new PcmFramer(rate, target, own);
    expect(framer.ratio).toBe(ratio);
    const blocks = Math.floor((rate * 10) / 128);
    let t = 0;
    for (let b = 0; b < blocks; b++) framer.process(block(() => Math.sin(2 * Math.PI * 440 * (t++ / rate))));
    const frames = own.frames();
    expect(frames.every((f) => f.length === frameSamples)).toBe(true);
    // The carry across blocks keeps the output count at the exact rate ratio (no per-block drift).
    const expected = (blocks * 128) / ratio;
    expect(Math.abs(frames.length * frameSamples - expected)).toBeLessThanOrEqual(frameSamples);
    if (rate === 48_000) expect(frames.length).toBe(Math.floor((blocks * 128) / (frameSamples * ratio)));
  });

  test("full scale clamps to ±32,767; -1 gives -32,767", () => {
    const own = new RecordingPort();
    const framer = new PcmFramer(48_000, 24_000, own);
    const values = [-1, 1, -2, 2, 0.5, -0.5];
    for (let b = 0; b < 8; b++) framer.process(block((k) => values[Math.floor(k / 2) % values.length]));
    expect([...own.frames()[0].slice(0, 6)]).toEqual([-32_767, 32_767, -32_767, 32_767, 16_384, -16_383]);
  });

  test("frames are transferred to the pcm port once it is attached, in pieces of framesPerPost frames", () => {
    const own = new RecordingPort(), pcm = new RecordingPort();
    const framer = new PcmFramer(48_000, 24_000, own);
    framer.attach({ type: "attach-pcm-port", pcmPort: pcm });
    framer.attach("noise");
    for (let b = 0; b < 8; b++) framer.process(block((k) => k / 256));
    const [toPcm] = pcm.messages;
    expect(toPcm.transfer).toEqual([toPcm.message]);
    expect(own.frames()).toEqual([]);
    const quiet = new RecordingPort(), parcels = new RecordingPort();
    const transcribing = new PcmFramer(48_000, 16_000, quiet, { framesPerPost: 5 });
    transcribing.attach({ type: "attach-pcm-port", pcmPort: parcels });
    for (let b = 0; b < 38; b++) transcribing.process(block(() => 0.5));
    expect([quiet.messages.length, parcels.frames().map((f) => f.length)]).toEqual([0, [1_600]]); // 100 ms at once
  });

  test("a missing input does nothing", () => {
    const own = new RecordingPort();
    new PcmFramer(48_000, 24_000, own).process(undefined);
    expect(own.messages).toEqual([]);
  });
});
