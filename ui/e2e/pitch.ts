// The pitch of a tone in a recording, window by window: sound played faster or slower than it was
// heard shows as a tone off its frequency. The frequency of a window is read from where its waveform
// crosses zero upwards (placed between samples by interpolation): the median time between two such
// crossings is its period, so a jump of phase within the window (a pause cut short, a moment the
// recording dropped) does not count.

/** The tone the tests and benches play. */
export const TONE_HZ = 440;
/** Off its frequency by more than this, sound was played at a changed speed one hears: half a semitone. */
export const HEARD_CHANGE = 0.03;
/** Off by more than this, at a changed speed one can measure, if not hear. */
export const MEASURED_CHANGE = 0.01;

/** Fewer windows off in a row than this many seconds hold are a moment a recording dropped out. */
const LONGEST_DROPOUT = 0.1;

export interface Pitch {
  /** The window's start (s). */
  at: number;
  hz: number;
}

/**
 * The frequency of every `windowSeconds` window of `sound` (samples at `rate`) louder than a quarter
 * of its loudest half window, in order; quieter windows (the tone's pauses) have none.
 */
export function pitches(sound: ArrayLike<number>, rate: number, windowSeconds = 0.02): Pitch[] {
  // Each window is read as two halves: a window is the tone's only when both halves are loud, so
  // one that starts or ends a pause does not count its noise's crossings.
  const half = Math.round((rate * windowSeconds) / 2);
  const levels: number[] = [];
  for (let at = 0; at + half <= sound.length; at += half) {
    let sum = 0;
    for (let k = at; k < at + half; k++) sum += sound[k] * sound[k];
    levels.push(Math.sqrt(sum / half));
  }
  const loudest = Math.max(0, ...levels);
  const found: Pitch[] = [];
  for (let w = 0; w + 1 < levels.length; w += 2) {
    if (levels[w] <= loudest / 4 || levels[w + 1] <= loudest / 4) continue;
    // A crossing counts once the wave went down to a quarter of the loudest first: noise around
    // zero (where a recording drops out for a moment) crosses it far more often than the tone.
    const crossings: number[] = [];
    let low = false;
    for (let k = Math.max(1, w * half); k < (w + 2) * half; k++) {
      const [a, b] = [sound[k - 1], sound[k]];
      low ||= a < -loudest / 4;
      if (low && a < 0 && b >= 0) {
        crossings.push(k - 1 + a / (a - b));
        low = false;
      }
    }
    if (crossings.length < 3) continue;
    const periods = crossings.slice(1).map((c, n) => c - crossings[n]).sort((x, y) => x - y);
    found.push({ at: (w * half) / rate, hz: rate / periods[periods.length >> 1] });
  }
  return found;
}

/**
 * The stretches (s) of windows in a row, 0.1 s or longer, whose tone is off `hz` by more than
 * `tolerance` (a fraction): sound played at a changed speed. A window or two off alone are where a
 * recording dropped out for a moment, which the windows beside it show at their frequency.
 */
export function offPitch(found: readonly Pitch[], hz: number, tolerance: number, windowSeconds = 0.02): [number, number][] {
  const stretches: [number, number][] = [];
  let run: [number, number] | undefined;
  for (const { at, hz: heard } of found) {
    if (Math.abs(heard / hz - 1) <= tolerance) {
      run = undefined;
      continue;
    }
    if (run && Math.abs(at - run[1]) < windowSeconds / 2) run[1] = at + windowSeconds;
    else stretches.push((run = [at, at + windowSeconds]));
  }
  return stretches.filter(([from, to]) => to - from > LONGEST_DROPOUT - windowSeconds / 2);
}

/** The seconds those stretches hold. */
export const secondsOf = (stretches: readonly [number, number][]) => stretches.reduce((sum, [from, to]) => sum + to - from, 0);
