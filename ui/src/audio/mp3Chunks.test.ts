import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { afterAll, expect, test } from "vitest";
import { editLamejs } from "../../vite.lamejs";
import { Mp3ChunkEncoder } from "./mp3Chunks";
import { MP3_KBPS, MP3_SAMPLE_RATE, mp3Seconds } from "./mp3Format";

/** Samples at 24 kHz, 3 s of each: a tone, a sweep, noise, silence, a clipped tone and attacks in a hush (short blocks). */
function variedSound(seconds: number): Int16Array {
  const out = new Int16Array(MP3_SAMPLE_RATE * seconds);
  let seed = 7;
  const noise = () => ((seed = (seed * 1_103_515_245 + 12_345) & 0x7fffffff) / 0x7fffffff) * 2 - 1;
  for (let i = 0; i < out.length; i++) {
    const t = i / MP3_SAMPLE_RATE;
    const part = Math.floor(t / 3) % 6;
    const value = [
      () => 0.5 * Math.sin(2 * Math.PI * 440 * t),
      () => 0.4 * Math.sin(2 * Math.PI * (200 + 3_000 * (t % 3)) * t),
      () => 0.3 * noise(),
      () => 0,
      () => Math.max(-1, Math.min(1, 3 * Math.sin(2 * Math.PI * 1_000 * t))),
      () => (i % 4_800 < 200 ? 0.9 : 0.01) * noise(),
    ][part]();
    out[i] = Math.round(value * 32_767);
  }
  return out;
}

const TYPED_ARRAYS = ["Int8Array", "Uint8Array", "Int16Array", "Int32Array", "Float32Array", "Float64Array"] as const;

/** The typed arrays made while `run` runs, and their bytes (the encoder makes its own through these globals). */
function typedArraysMadeBy(run: () => void): { arrays: number; bytes: number } {
  const originals = TYPED_ARRAYS.map((name) => globalThis[name]);
  const made = { arrays: 0, bytes: 0 };
  TYPED_ARRAYS.forEach((name, n) => {
    const Base = originals[n] as unknown as new (...args: unknown[]) => { byteLength: number };
    (globalThis as Record<string, unknown>)[name] = class extends Base {
      constructor(...args: unknown[]) {
        super(...args);
        made.arrays += 1;
        made.bytes += this.byteLength;
      }
    };
  });
  try {
    run();
  } finally {
    TYPED_ARRAYS.forEach((name, n) => ((globalThis as Record<string, unknown>)[name] = originals[n]));
  }
  return made;
}

test("the encoder reuses its frame's ratios, spectra, work arrays, trial granules and side information instead of making new arrays each frame", () => {
  const encoder = new Mp3ChunkEncoder();
  const sound = variedSound(18);
  // The first second makes what the encoder keeps.
  encoder.encode(sound.subarray(0, MP3_SAMPLE_RATE));
  const frames = (sound.length - MP3_SAMPLE_RATE) / 576;
  const made = typedArraysMadeBy(() => {
    for (let at = MP3_SAMPLE_RATE; at < sound.length; at += 2_400) encoder.encode(sound.subarray(at, at + 2_400));
  });
  // As published it makes about 380 arrays and 80 KB a frame (eight ratio objects of 28 arrays,
  // the analysis's spectra, 32 transform scratches, two trial granules of 5 KB, a copy of each
  // granule array per better quantisation kept); edited 6 arrays and under 400 bytes, most of
  // them the copies of each piece's output.
  expect({ arraysPerFrame: Math.round(made.arrays / frames), bytesPerFrame: Math.round(made.bytes / frames) }).toEqual({
    arraysPerFrame: expect.toSatisfy((n: number) => n <= 10),
    bytesPerFrame: expect.toSatisfy((n: number) => n <= 1_024),
  });
});

const scratch = mkdtempSync(join(tmpdir(), "zemly-lamejs-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

test("the edited encoder writes the same bytes as the package as published", async () => {
  const published = readFileSync(new URL("../../node_modules/@breezystack/lamejs/dist/lamejs.js", import.meta.url), "utf8");
  const load = async (name: string, code: string) => {
    const file = join(scratch, name);
    writeFileSync(file, code);
    return (await import(/* @vite-ignore */ pathToFileURL(file).href)) as typeof import("@breezystack/lamejs");
  };
  const asPublished = await load("published.mjs", published);
  const edited = await load("edited.mjs", editLamejs(published));
  const sound = variedSound(18);
  // The whole recording as the recorder worker makes it: 100 ms pieces in, then the flush.
  const mp3 = (lame: typeof asPublished) => {
    const encoder = new lame.Mp3Encoder(1, MP3_SAMPLE_RATE, MP3_KBPS);
    const pieces: Uint8Array[] = [];
    for (let at = 0; at < sound.length; at += 2_400) pieces.push(encoder.encodeBuffer(sound.subarray(at, at + 2_400)));
    pieces.push(encoder.flush());
    return Buffer.concat(pieces.map((piece) => Buffer.from(piece.buffer, piece.byteOffset, piece.length)));
  };
  const expected = mp3(asPublished);
  expect(expected.length).toBeGreaterThan(100_000);
  expect(mp3(edited).equals(expected)).toBe(true);
  // Two encoders over 18 s of sound: with every core busy (the whole unit suite runs a worker a core)
  // this takes well over the default 30 s.
}, 180_000);

test("an edit that no longer matches the package stops the build, naming what it was for", () => {
  expect(() => editLamejs("export {};")).toThrow(/the frame's psychoacoustic ratios, made once per encoder/);
});

test("a recording's length in bytes says how much sound it holds, to the frame", () => {
  const encoder = new Mp3ChunkEncoder();
  const sound = variedSound(6);
  for (let at = 0; at < sound.length; at += 2_400) encoder.encode(sound.subarray(at, at + 2_400));
  const bytes = encoder.flush().length;
  // The encoder delays the sound by about a frame and pads its last frame.
  expect(Math.abs(mp3Seconds(bytes) - 6)).toBeLessThan(0.1);
});
