// Sound for the browser suites: a tone file for Chromium's fake microphone, and the meeting's sound
// pushed on the channel the page opened for it as the capture helper delivers it (frames of a
// microphone sample and a computer-sound sample: a 440 Hz and a 1 kHz tone). For the application's
// suites and benches: how much tone a recording holds, and at what pitch.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { HEARD_CHANGE, MEASURED_CHANGE, offPitch, pitches, secondsOf, TONE_HZ } from "./pitch";
import type { ShellServer } from "./shellServer";

/** A 440 Hz mono WAV of the given length in `folder`, for `--use-file-for-fake-audio-capture`. */
export function toneFile(folder: string, seconds: number): string {
  const tone = join(folder, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", String(seconds), "sine", "440", "vol", "0.5"]);
  return tone;
}

/** `seconds` of both sides' frames at 24 kHz, in the bridge's 8 KiB pieces. */
export function meetingSound(seconds: number): Uint8Array[] {
  const frames = new Int16Array(2 * 24_000 * seconds);
  for (let k = 0; k < frames.length / 2; k++) {
    frames[2 * k] = Math.round(12_000 * Math.sin((2 * Math.PI * 440 * k) / 24_000));
    frames[2 * k + 1] = Math.round(12_000 * Math.sin((2 * Math.PI * 1000 * k) / 24_000));
  }
  const bytes = new Uint8Array(frames.buffer);
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += 8192) pieces.push(bytes.subarray(at, at + 8192));
  return pieces;
}

/** 100 ms of both sides every 100 ms on the main window's system-sound channel, while it is open; `onPiece` counts them. */
export function playSystemSound(shell: ShellServer, channel: () => number | undefined, onPiece: () => void = () => undefined): () => void {
  const piece = new Uint8Array(meetingSound(1)[0].buffer.slice(0, 9_600));
  const timer = setInterval(() => {
    const open = channel();
    if (open === undefined) return;
    shell.push("main", open, piece);
    onPiece();
  }, 100);
  return () => clearInterval(timer);
}

const RATE = 24_000;
const WINDOW = RATE / 50; // 20 ms

/**
 * The seconds of tone in a recording (20 ms windows louder than a quarter of its loudest), its
 * length, and its stretches without tone longer than `pause` seconds (a tone's own pauses).
 */
export function toneIn(mp3: string, pause = 1.2): { tone: number; length: number; holes: [number, number][] } {
  const sound = samplesOf(mp3);
  const levels = levelsOf(sound);
  const loudest = Math.max(0, ...levels);
  const heard = levels.map((level) => loudest > 0.01 && level > loudest / 4);
  const holes: [number, number][] = [];
  for (let k = 0; k < heard.length; ) {
    if (heard[k]) {
      k++;
      continue;
    }
    const from = k;
    while (k < heard.length && !heard[k]) k++;
    if ((k - from) / 50 > pause) holes.push([from / 50, k / 50]);
  }
  return { tone: heard.filter(Boolean).length / 50, length: sound.length / RATE, holes };
}

/**
 * A recording's holes in its tone (`toneIn`) but the MP3 encoder's own delay at its start (about
 * 46 ms) and, at its end, the last hundredths of a second that were still in the sound server at the
 * Stop.
 */
export function holesWithin(recorded: { length: number; holes: [number, number][] }): [number, number][] {
  return recorded.holes.filter(([from, to]) => from > 0.06 && !(to >= recorded.length - 0.001 && to - from < 0.1));
}

/**
 * The stretches (s) of a recording louder than a quarter of its loudest, 20 ms window by window: the
 * tone's sounding seconds, from which its pauses, any hole in it and its markers' places are read.
 */
export function toneRuns(mp3: string): [number, number][] {
  return runsOf(samplesOf(mp3));
}

/** The same of raw 16-bit mono sound at 24 kHz (a `parec` copy). */
export function rawToneRuns(raw: string): [number, number][] {
  const bytes = readFileSync(raw);
  return runsOf(new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1));
}

function runsOf(sound: Int16Array): [number, number][] {
  const levels = levelsOf(sound);
  const loudest = Math.max(0, ...levels);
  const runs: [number, number][] = [];
  levels.forEach((level, k) => {
    if (loudest <= 0.01 || level <= loudest / 4) return;
    const last = runs.at(-1);
    if (last && last[1] === k / 50) last[1] = (k + 1) / 50;
    else runs.push([k / 50, (k + 1) / 50]);
  });
  return runs;
}

/** The seconds of a recording louder than `floor` (of full scale), 20 ms window by window. */
export function heardIn(mp3: string, floor: number): { heard: number; length: number } {
  const sound = samplesOf(mp3);
  return { heard: levelsOf(sound).filter((level) => level > floor).length / 50, length: sound.length / RATE };
}

function levelsOf(sound: Int16Array): number[] {
  const levels: number[] = [];
  for (let at = 0; at + WINDOW <= sound.length; at += WINDOW) {
    let sum = 0;
    for (let k = at; k < at + WINDOW; k++) sum += (sound[k] / 32_768) ** 2;
    levels.push(Math.sqrt(sum / WINDOW));
  }
  return levels;
}

/** A recording's samples, mono at 24 kHz. */
export function samplesOf(mp3: string): Int16Array {
  const raw = execFileSync("sox", [mp3, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", String(RATE), "-"], { maxBuffer: 1 << 28 });
  return new Int16Array(raw.buffer, raw.byteOffset, raw.length >> 1);
}

/**
 * The pitch of a recording of the 440 Hz tone: the seconds of it played at a measurably changed speed
 * and at a speed one hears, the stretches of the latter, and the highest frequency heard in them.
 */
export function pitchIn(mp3: string): { measured: number; heard: number; stretches: [number, number][]; highest: number } {
  const found = pitches(samplesOf(mp3), RATE);
  const stretches = offPitch(found, TONE_HZ, HEARD_CHANGE);
  const inStretches = found.filter((p) => stretches.some(([from, to]) => p.at >= from && p.at < to));
  return {
    measured: secondsOf(offPitch(found, TONE_HZ, MEASURED_CHANGE)),
    heard: secondsOf(stretches),
    stretches,
    highest: Math.max(TONE_HZ, ...inStretches.map((p) => p.hz)),
  };
}
