// Which side a recording holds, second by second, for the application's sound tests where each side
// plays a tone of its own: the microphone 440 Hz, the computer's sound 1 kHz, each with a 0.1 s
// pause every 2 s (a marker). A recording of one side must hold its own tone in every second it was
// recorded and never the other side's; the markers of both sides keep the distance they had.
import { samplesOf } from "./sound";

export const YOU_HZ = 440;
export const THEM_HZ = 1000;

const TONE = 1.9;
const PAUSE = 0.1;
/** The seconds from one marker to the next. */
export const MARKER_PERIOD = TONE + PAUSE;

/** sox's effects for `hz` with a 0.1 s pause every 2 s, for four minutes. */
export const markedTone = (hz: number) => ["synth", String(TONE), "sine", String(hz), "vol", "0.5", "pad", "0", String(PAUSE), "repeat", "119"];

const RATE = 24_000;
const WINDOW = RATE / 50; // 20 ms

/** The amplitude of `hz` in each 20 ms window (Goertzel). */
function amplitudes(sound: Int16Array, hz: number): number[] {
  const coefficient = 2 * Math.cos((2 * Math.PI * hz) / RATE);
  const out: number[] = [];
  for (let at = 0; at + WINDOW <= sound.length; at += WINDOW) {
    let [s1, s2] = [0, 0];
    for (let k = at; k < at + WINDOW; k++) [s1, s2] = [sound[k] / 32_768 + coefficient * s1 - s2, s1];
    out.push((2 / WINDOW) * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)));
  }
  return out;
}

export interface Side {
  /** The recording's length (s). */
  length: number;
  /** Per whole second: the part of its 20 ms windows that hold the side's own tone. */
  own: number[];
  /** Per whole second: the part of its windows that hold the other side's tone. */
  other: number[];
  /** Where the own tone comes back after each marker pause (s). */
  markers: number[];
}

/**
 * A recording read as the side whose tone is `own`: a window holds a tone when its amplitude is more
 * than a quarter of the own tone's usual amplitude in the file (its 90th percentile). A recording with
 * no tone at all has no usual amplitude: every second of it is empty.
 */
export function sideOf(mp3: string, own: number, other: number): Side {
  const sound = samplesOf(mp3);
  const mine = amplitudes(sound, own);
  const theirs = amplitudes(sound, other);
  const usual = [...mine].sort((a, b) => a - b)[Math.floor(mine.length * 0.9)] ?? 0;
  const floor = Math.max(usual / 4, 0.003);
  const heard = (levels: number[]) => levels.map((level) => level > floor);
  const [ownHeard, otherHeard] = [heard(mine), heard(theirs)];
  const perSecond = (windows: boolean[]) =>
    Array.from({ length: Math.floor(windows.length / 50) }, (_, s) => windows.slice(50 * s, 50 * s + 50).filter(Boolean).length / 50);
  const markers: number[] = [];
  // The silence before the tone's first sound (a stream that starts a little after the recording) is
  // no marker: a pause counts only once the tone was heard.
  for (let k = 1, pause = 0, heard = false; k < ownHeard.length; k++) {
    if (!ownHeard[k]) pause++;
    else {
      // A marker pause is 0.1 s (5 windows), give or take the encoder's edges; longer is a hole.
      if (heard && pause >= 3 && pause <= 8) markers.push(k / 50);
      pause = 0;
      heard = true;
    }
  }
  return { length: sound.length / RATE, own: perSecond(ownHeard), other: perSecond(otherHeard), markers };
}

/**
 * What is wrong with a side in the whole seconds within [from, to) of its recording: seconds without
 * most of its own tone, and seconds with the other side's tone in them. Empty when nothing is.
 */
export function faults(side: Side, from: number, to: number): string[] {
  const found: string[] = [];
  for (let s = Math.max(0, Math.ceil(from)); s + 1 <= Math.min(to, side.own.length); s++) {
    if (side.own[s] < 0.8) found.push(`${s}-${s + 1} s: own tone in ${Math.round(side.own[s] * 100)} %`);
    if (side.other[s] > 0.05) found.push(`${s}-${s + 1} s: the other side's tone in ${Math.round(side.other[s] * 100)} %`);
  }
  return found;
}

/** Seconds in [from, to) that hold the other side's tone (its sound recorded into this side). */
export function crossTalk(side: Side, from: number, to: number): number[] {
  const found: number[] = [];
  for (let s = Math.max(0, Math.floor(from)); s < Math.min(to, side.other.length); s++) if (side.other[s] > 0.05) found.push(s);
  return found;
}

/**
 * How far each marker of `you` is from the nearest of `them`, in order (s): on one timeline it stays
 * what it was at the start, whatever happened between (see `distancesDiffer`).
 */
export function markerDistances(you: Side, them: Side): number[] {
  return you.markers.flatMap((at) => {
    const nearest = them.markers.reduce((best, t) => (Math.abs(t - at) < Math.abs(best - at) ? t : best), Number.POSITIVE_INFINITY);
    return Math.abs(nearest - at) <= MARKER_PERIOD / 2 ? [nearest - at] : [];
  });
}

/**
 * How far apart two of `markerDistances` are. The markers repeat every MARKER_PERIOD, so distances a
 * period apart are the same: tones that started about half a period apart give nearest markers now
 * before, now after.
 */
export function distancesDiffer(a: number, b: number): number {
  const apart = (((a - b) % MARKER_PERIOD) + MARKER_PERIOD) % MARKER_PERIOD;
  return Math.min(apart, MARKER_PERIOD - apart);
}
