import { describe, expect, test } from "vitest";
import { PcmFramer, type PortLike } from "./pcmFramer";
import { RING_SAMPLES, SystemPlayer } from "./systemPlayer";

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

describe("pcm-processor", () => {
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

  test("frames are transferred to the pcm port, a transferred copy to the recorder", () => {
    const own = new RecordingPort(), pcm = new RecordingPort(), recorder = new RecordingPort();
    const framer = new PcmFramer(48_000, 24_000, own);
    framer.attach({ type: "attach-pcm-port", pcmPort: pcm });
    framer.attach({ type: "attach-recorder-port", recorderPort: recorder });
    framer.attach("noise");
    for (let b = 0; b < 8; b++) framer.process(block((k) => k / 256));
    const [toPcm] = pcm.messages, [toRecorder] = recorder.messages;
    expect(toPcm.transfer).toEqual([toPcm.message]);
    expect(toRecorder.transfer).toEqual([toRecorder.message]);
    expect(toRecorder.message).not.toBe(toPcm.message);
    expect(new Int16Array(toRecorder.message as ArrayBuffer)).toEqual(new Int16Array(toPcm.message as ArrayBuffer));
    expect(own.frames()).toEqual([]);
  });

  test.each([
    [48_000, 13],
    [44_100, 11],
  ])("at %d Hz the meter posts every %d blocks, holding the peak and decaying by 0.85", (rate, every) => {
    const own = new RecordingPort();
    const framer = new PcmFramer(rate, 24_000, own);
    expect(framer.postEvery).toBe(every);
    framer.process(block(() => 0.8));
    framer.process(block(() => 0));
    expect(framer.peak).toBeCloseTo(0.8 * 0.85);
    framer.process(block(() => 0.7)); // louder than the decayed peak: taken
    framer.process(block(() => 0));
    framer.process(block(() => 0));
    expect(framer.peak).toBeCloseTo(0.7 * 0.85 * 0.85);
    for (let b = 5; b < every * 2; b++) framer.process(block(() => 0));
    const meters = own.messages.filter((m) => (m.message as { type?: string }).type === "meter");
    expect(meters).toHaveLength(2);
  });

  test("a missing input does nothing", () => {
    const own = new RecordingPort();
    new PcmFramer(48_000, 24_000, own).process(undefined);
    expect(own.messages).toEqual([]);
  });
});

describe("system-player", () => {
  const pcm = (values: number[]) => Int16Array.from(values).buffer;

  test("at 48 kHz each 24 kHz sample is interpolated over two output samples", () => {
    const player = new SystemPlayer(48_000);
    player.push(pcm([0, 16_384, -16_384, 0]));
    const out = new Float32Array(8);
    player.render(out);
    expect([...out]).toEqual([0, 0.25, 0.5, 0, -0.5, -0.25, 0, 0]);
  });

  test("silence until two samples are buffered", () => {
    const player = new SystemPlayer(44_100);
    player.push(pcm([1000]));
    const out = new Float32Array(4).fill(9);
    player.render(out);
    expect([...out]).toEqual([0, 0, 0, 0]);
  });

  test("more than 2 s keeps only the newest 48,000 samples", () => {
    const player = new SystemPlayer(48_000);
    const total = 72_000;
    for (let at = 0; at < total; at += 4096) {
      player.push(pcm(Array.from({ length: Math.min(4096, total - at) }, (_, k) => (at + k) % 30_000)));
    }
    expect(player.available).toBe(RING_SAMPLES);
    const out = new Float32Array(1);
    player.render(out);
    expect(out[0]).toBe(((total - RING_SAMPLES) % 30_000) / 32_768);
  });
});
