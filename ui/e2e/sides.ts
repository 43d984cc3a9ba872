// Which side a recording holds, second by second, for the application's sound tests where each side
// plays a tone of its own: the microphone 440 Hz, the computer's sound 1 kHz, each broken by a 0.1 s
// pause (a marker) after every stretch of tone. A recording of one side must hold its own tone in
// every second it was recorded and never the other side's; the markers of both sides keep the
// distance they had. The stretches are 1.0 to 2.0 s long in an order in which every three lengths in
// a row come once (going round, about 5.8 minutes), so the three stretches after a marker tell which
// marker it is and so where the player was in its tone: the sides' distance is measured itself, not
// its remainder by a marker's period, and a side moved by whole seconds shows.
import { writeFileSync } from "node:fs";
import { samplesOf } from "./sound";

export const YOU_HZ = 440;
export const THEM_HZ = 1000;

const PAUSE = 0.1;
const SHORTEST = 1.0;
const STEP = 0.2;
const KINDS = 6;
/** Lengths in a row that tell a marker. */
const TOLD_BY = 3;

/** The sequence over `kinds` symbols in which every `n` in a row (going round) comes exactly once. */
function deBruijn(kinds: number, n: number): number[] {
  const a = new Array<number>(kinds * n).fill(0);
  const out: number[] = [];
  const next = (t: number, p: number): void => {
    if (t > n) {
      if (n % p === 0) out.push(...a.slice(1, p + 1));
      return;
    }
    a[t] = a[t - p];
    next(t + 1, p);
    for (let j = a[t - p] + 1; j < kinds; j++) {
      a[t] = j;
      next(t + 1, t);
    }
  };
  next(1, 1);
  return out;
}

/** Each stretch's kind (its length is SHORTEST + STEP × kind), in the order played. */
const KIND_ORDER = deBruijn(KINDS, TOLD_BY);
/** Which stretch each run of TOLD_BY kinds starts at. */
const STRETCH_OF = new Map(KIND_ORDER.map((_, k) => [Array.from({ length: TOLD_BY }, (_, j) => KIND_ORDER[(k + j) % KIND_ORDER.length]).join(), k]));
/** Where each stretch starts in the tone (s): its marker's place. */
const STARTS = KIND_ORDER.reduce<number[]>((starts, kind) => [...starts, starts[starts.length - 1] + SHORTEST + STEP * kind + PAUSE], [0]);
/** The tone's length once through the order: played over and over, it goes on from its start. */
const ROUND = STARTS.pop()!;

/** Writes `hz` broken by the markers, once through the order, as 16-bit stereo at 48 kHz (see playInto). */
export function writeMarkedTone(path: string, hz: number): void {
  const rate = 48_000;
  const samples: number[] = [];
  for (const kind of KIND_ORDER) {
    const tone = Math.round((SHORTEST + STEP * kind) * rate);
    for (let k = 0; k < tone; k++) samples.push(Math.round(16_384 * Math.sin((2 * Math.PI * hz * k) / rate)));
    for (let k = 0; k < PAUSE * rate; k++) samples.push(0);
  }
  const data = Buffer.alloc(samples.length * 4);
  samples.forEach((sample, k) => {
    data.writeInt16LE(sample, 4 * k);
    data.writeInt16LE(sample, 4 * k + 2);
  });
  writeFileSync(path, data);
}

/**
 * Which stretch each marker starts, from the stretches' lengths between the markers found: a marker
 * followed by TOLD_BY markers each a stretch's length apart is told, and so are those markers.
 */
function tell(markers: number[]): (number | undefined)[] {
  const kinds = markers.slice(1).map((at, k) => {
    const kind = (at - markers[k] - PAUSE - SHORTEST) / STEP;
    return Math.abs(kind - Math.round(kind)) <= 0.35 && Math.round(kind) >= 0 && Math.round(kind) < KINDS ? Math.round(kind) : undefined;
  });
  const told: (number | undefined)[] = markers.map(() => undefined);
  for (let k = 0; k + TOLD_BY <= kinds.length; k++) {
    const run = kinds.slice(k, k + TOLD_BY);
    const stretch = run.every((kind) => kind !== undefined) ? STRETCH_OF.get(run.join()) : undefined;
    if (stretch === undefined) continue;
    for (let j = 0; j <= TOLD_BY; j++) told[k + j] ??= (stretch + j) % KIND_ORDER.length;
  }
  return told;
}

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
  /** Where the own tone comes back after each marker pause (s), and which marker it is, when told. */
  markers: Marker[];
}

export interface Marker {
  at: number;
  /** The stretch of tone it starts, in the order played. */
  stretch: number | undefined;
}

/** An amplitude at or below this is no tone at all. */
const QUIET = 0.003;

/**
 * A recording read as the side whose tone is `own`: a window holds a tone when its amplitude is more
 * than a quarter of the own tone's usual amplitude in the file (the 90th percentile of the windows
 * with any of it, so that a recording mostly silent, as after ten minutes' stop in an eleven-minute
 * meeting, still measures against its tone). A recording with no tone at all has no usual amplitude:
 * every second of it is empty.
 */
export function sideOf(mp3: string, own: number, other: number): Side {
  const sound = samplesOf(mp3);
  const mine = amplitudes(sound, own);
  const theirs = amplitudes(sound, other);
  const sounding = mine.filter((level) => level > QUIET).sort((a, b) => a - b);
  const usual = sounding[Math.floor(sounding.length * 0.9)] ?? 0;
  const floor = Math.max(usual / 4, QUIET);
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
  const told = tell(markers);
  return { length: sound.length / RATE, own: perSecond(ownHeard), other: perSecond(otherHeard), markers: markers.map((at, k) => ({ at, stretch: told[k] })) };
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
 * How far apart the two sides are at each told marker of `you` (s), in order: where `them`'s tone was
 * against where `you`'s was, from the told marker of `them` nearest to it. On one timeline it stays
 * what it was at the start, whatever happened between, up to half a round of the tone (minutes).
 */
export function markerDistances(you: Side, them: Side): number[] {
  const told = (side: Side) => side.markers.flatMap(({ at, stretch }) => (stretch === undefined ? [] : [{ at, began: at - STARTS[stretch] }]));
  const theirs = told(them);
  if (theirs.length === 0) return [];
  return told(you).map(({ at, began }) => {
    const nearest = theirs.reduce((best, t) => (Math.abs(t.at - at) < Math.abs(best.at - at) ? t : best));
    const apart = (((nearest.began - began) % ROUND) + ROUND) % ROUND;
    return apart > ROUND / 2 ? apart - ROUND : apart;
  });
}
