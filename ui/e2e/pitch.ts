// The pitch of a tone in a recording, window by window: sound played faster or slower than it was
// heard shows as a tone off its frequency. The frequency of a window is read from where its waveform
// crosses zero upwards (placed between samples by interpolation): the median time between two such
// crossings is its period, so a jump of phase within the window (a pause cut short) does not count.

/** The tone the tests and benches play. */
export const TONE_HZ = 440;
/** Off its frequency by more than this, sound was played at a changed speed one hears: half a semitone. */
export const HEARD_CHANGE = 0.03;
/** Off by more than this, at a changed speed one can measure, if not hear. */
export const MEASURED_CHANGE = 0.01;

export interface Pitch {
  /** The window's start (s). */
  at: number;
  hz: number;
}

/**
 * The frequency of every `windowSeconds` window of `sound` (samples at `rate`) louder than a quarter
 * of its loudest window, in order; quieter windows (the tone's pauses) have none.
 */
export function pitches(sound: ArrayLike<number>, rate: number, windowSeconds = 0.02): Pitch[] {
  const size = Math.round(rate * windowSeconds);
  const windows: { at: number; level: number }[] = [];
  for (let at = 0; at + size <= sound.length; at += size) {
    let sum = 0;
    for (let k = at; k < at + size; k++) sum += sound[k] * sound[k];
    windows.push({ at, level: Math.sqrt(sum / size) });
  }
  const loudest = Math.max(0, ...windows.map((w) => w.level));
  const found: Pitch[] = [];
  for (const { at, level } of windows) {
    if (level <= loudest / 4) continue;
    const crossings: number[] = [];
    for (let k = Math.max(1, at); k < at + size; k++) {
      const [a, b] = [sound[k - 1], sound[k]];
      if (a < 0 && b >= 0) crossings.push(k - 1 + a / (a - b));
    }
    if (crossings.length < 3) continue;
    const periods = crossings.slice(1).map((c, n) => c - crossings[n]).sort((x, y) => x - y);
    found.push({ at: at / rate, hz: rate / periods[periods.length >> 1] });
  }
  return found;
}

/** Seconds of the windows whose tone is off `hz` by more than `tolerance` (a fraction): played at a changed speed. */
export function secondsOffPitch(found: readonly Pitch[], hz: number, tolerance: number, windowSeconds = 0.02): number {
  return found.filter((p) => Math.abs(p.hz / hz - 1) > tolerance).length * windowSeconds;
}
