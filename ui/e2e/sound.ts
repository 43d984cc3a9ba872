// Sound for the browser suites: a tone file for Chromium's fake microphone, and the computer's
// sound pushed in real time on the channel the page opened for it.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import type { ShellServer } from "./shellServer";

/** A 440 Hz mono WAV of the given length in `folder`, for `--use-file-for-fake-audio-capture`. */
export function toneFile(folder: string, seconds: number): string {
  const tone = join(folder, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", String(seconds), "sine", "440", "vol", "0.5"]);
  return tone;
}

/** 100 ms of a 1 kHz tone at 24 kHz every 100 ms on the main window's system-sound channel, while it is open. */
export function playSystemSound(shell: ShellServer, channel: () => number | undefined): () => void {
  const samples = Int16Array.from({ length: 2_400 }, (_, k) => Math.round(12_000 * Math.sin((2 * Math.PI * 1000 * k) / 24_000)));
  const piece = new Uint8Array(samples.buffer);
  const timer = setInterval(() => {
    const open = channel();
    if (open !== undefined) shell.push("main", open, piece);
  }, 100);
  return () => clearInterval(timer);
}
