// The audio code's costs, run in Node (the same V8 engine as the browser): one block of a side's
// sound cut into frames and one second of sound through the recorder's MP3 encoder.
import { bench, describe } from "vitest";
import { Mp3ChunkEncoder } from "../src/audio/mp3Chunks";
import { PcmFramer } from "../src/audio/pcmFramer";

const sink = { postMessage: () => {} };
const options = { time: Number(process.env.BENCH_TIME_MS ?? 2000) };
const tone = (n: number, rate: number) => Float32Array.from({ length: n }, (_, k) => 0.5 * Math.sin((2 * Math.PI * 440 * k) / rate));

describe("PcmFramer", () => {
  const block = tone(128, 48_000);
  const framer24 = new PcmFramer(48_000, 24_000, sink);
  const framer16 = new PcmFramer(44_100, 16_000, sink);
  bench("one 128-frame block, 48 kHz to 24 kHz", () => framer24.process(block), options);
  bench("one 128-frame block, 44.1 kHz to 16 kHz", () => framer16.process(block), options);
});

describe("recorder", () => {
  const second = Array.from({ length: 50 }, (_, f) => Int16Array.from(tone(480, 24_000).map((v, k) => Math.round(v * 32_767 * (1 + ((f + k) % 3) / 10)))));
  const encoder = new Mp3ChunkEncoder();
  bench("MP3 encoding, one second of 24 kHz mono", () => {
    for (const frame of second) encoder.encode(frame);
    encoder.drain();
  }, options);
});
