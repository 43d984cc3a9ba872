// The heart of the "system-player" worklet: a ring of the computer's sound at 24 kHz, played into
// the graph at the context's rate by linear interpolation. The ring starts at 2 s and grows when
// more arrives than fits: a page whose threads were held up on a busy machine hands over seconds of
// sound at once, and all of it goes into the recording and the transcription. Only past
// MOST_SAMPLES is the oldest sound dropped, and counted in `lost`.
//
// Both recordings are cut from the context's frames, so the computer's sound must be played at the
// frame where the microphone's sound of the same instant is. The context's frames keep to the wall
// clock: when its thread was held up, it renders the missed blocks in a burst, and the microphone's
// queue in the web view holds that sound through the burst. The computer's sound comes through the
// page's threads, and the pieces that came meanwhile may reach the player before the burst or only
// after it, so how much the ring holds says nothing about how late the sound is. The player places
// the sound by two clocks read on the audio thread's wall clock instead: when each frame is due (the
// earliest any block was rendered, for its frame) and when each sample was taken at the latest (the
// earliest any piece arrived, for the samples it completes). A sample is due LATENCY_MS after it was
// taken. Until the first sample's place comes the player is silent, and far ahead of its place it
// waits in silence. Sound that came after its frames were rendered is still played, late: nothing
// that arrived is skipped, and the sound keeps its pitch and its speed. Behind its place the player
// shortens the pauses (silence past the first KEPT_PAUSE of each goes unplayed), and plays the sound
// itself at most MAX_CATCH_UP faster, too little to hear; a little ahead, at most that much slower.
// So after a hold-up this side is late by what the latency did not cover until enough pause has gone
// by (in speech, a few seconds); through sound without a pause it gains 2 % of the time, a second in
// 50 s. At the end of a meeting the player plays out what it holds.

export const SOURCE_RATE = 24_000;
/** The ring at the start: 2 s. */
const FIRST_SAMPLES = 2 * SOURCE_RATE;
/** The most the ring holds: 5 minutes behind (about 14 MB), far more than any hold-up of a page that still runs. */
export const MOST_SAMPLES = 300 * SOURCE_RATE;
const SAMPLES_PER_MS = SOURCE_RATE / 1000;
/**
 * How long after it was taken a sample of the computer's sound is played: what the player holds in
 * hand against pieces that come late, and about as long as the microphone takes to reach the graph.
 */
export const LATENCY_MS = 150;
/** Sound further ahead of its place than this waits for it in silence. */
export const MAX_AHEAD_MS = 100;
/**
 * At most this much faster or slower while there is sound: 2 %, a third of a semitone, which no one
 * hears in a voice (a speed that changes the pitch by a semitone or more is plain to hear).
 */
export const MAX_CATCH_UP = 0.02;
/** How much faster (or slower) per sample off its place: the most for 0.1 s. */
const CATCH_UP_PER_SAMPLE = MAX_CATCH_UP / 2_400;
/** A sample this quiet or quieter (about -60 dB before the graph's gain) is part of a pause. */
const QUIET = 32;
/** Pauses are found, and shortened, this many samples at a time: 10 ms. */
const QUIET_SPAN = SOURCE_RATE / 100;
/** Of every pause at least this much is played: shortened, a pause still parts what it parted. */
const KEPT_PAUSE = SOURCE_RATE / 10;
/** The clocks keep the earliest reading of about the last this many milliseconds, so they follow a clock that drifts or a sound that restarts. */
const CLOCK_SPAN_MS = 4_000;

/** The lowest value seen over the last half span at least and the last span at most. */
class RecentLow {
  private older = Infinity;
  private newer = Infinity;
  private since: number | undefined;

  constructor(private readonly spanMs: number) {}

  see(value: number, now: number): void {
    const half = this.spanMs / 2;
    if (this.since === undefined) this.since = now;
    else if (now - this.since >= half) {
      this.older = now - this.since >= this.spanMs ? Infinity : this.newer;
      this.newer = Infinity;
      this.since = now;
    }
    this.newer = Math.min(this.newer, value);
  }

  get value(): number {
    return Math.min(this.older, this.newer);
  }
}

export class SystemPlayer {
  /** 16-bit samples, as they came. */
  ring = new Int16Array(FIRST_SAMPLES);
  readonly step: number;
  readIdx = 0;
  writeIdx = 0;
  available = 0;
  frac = 0;
  /** Samples received since the start, the dropped ones too: the sound's own count. */
  received = 0;
  /** Samples dropped unplayed because the ring held MOST_SAMPLES already. */
  lost = 0;
  /** Plays out what it holds in order, whatever the clocks say (at the end of a meeting). */
  draining = false;
  /** The first sample has been played at its place. */
  private started = false;
  /** Samples of the current pause played so far (0 in sound). */
  private pausePlayed = 0;
  /** A byte of a sample whose other byte comes with the next piece (pieces split samples anywhere). */
  private oddByte: number | undefined;
  /** The wall-clock time (ms) at which the sound's first sample was taken at the latest. */
  private readonly taken = new RecentLow(CLOCK_SPAN_MS);
  /** The wall-clock time (ms) at which the context's frame 0 was due at the latest. */
  private readonly due = new RecentLow(CLOCK_SPAN_MS);

  constructor(private readonly sampleRate: number) {
    this.step = SOURCE_RATE / sampleRate;
  }

  /** Signed 16-bit little-endian samples, arrived at `now` (ms); a sample split between two pieces is joined. */
  push(bytes: ArrayBuffer, now: number): void {
    let data = new Uint8Array(bytes);
    if (data.length === 0) return;
    if (this.oddByte !== undefined) {
      this.store((((data[0] << 8) | this.oddByte) << 16) >> 16);
      this.oddByte = undefined;
      data = data.subarray(1);
    }
    const whole = Math.floor(data.length / 2);
    const samples = data.byteOffset % 2 === 0 ? new Int16Array(data.buffer, data.byteOffset, whole) : new Int16Array(data.slice(0, whole * 2).buffer);
    for (let k = 0; k < samples.length; k++) this.store(samples[k]);
    if (data.length % 2 === 1) this.oddByte = data[data.length - 1];
    this.taken.see(now - this.received / SAMPLES_PER_MS, now);
  }

  private store(sample: number): void {
    if (this.available === this.ring.length) {
      if (this.ring.length < MOST_SAMPLES) this.grow();
      else {
        this.readIdx = (this.readIdx + 1) % this.ring.length;
        this.available--;
        this.lost++;
      }
    }
    this.ring[this.writeIdx] = sample;
    this.writeIdx = (this.writeIdx + 1) % this.ring.length;
    this.available++;
    this.received++;
  }

  /** A full ring twice as large (at most MOST_SAMPLES), its samples moved to the start in order. */
  private grow(): void {
    const bigger = new Int16Array(Math.min(MOST_SAMPLES, this.ring.length * 2));
    const head = this.ring.subarray(this.readIdx);
    bigger.set(head);
    bigger.set(this.ring.subarray(0, this.readIdx), head.length);
    this.ring = bigger;
    this.readIdx = 0;
    this.writeIdx = this.available;
  }

  /** How many samples the read position is behind its due place for the context's `frame` (negative: ahead). */
  private behind(frame: number): number {
    const dueAt = this.due.value + (frame * 1000) / this.sampleRate;
    const place = (dueAt - LATENCY_MS - this.taken.value) * SAMPLES_PER_MS;
    return place - (this.received - this.available + this.frac);
  }

  /** One render block that starts at the context's `frame`, rendered at `now` (ms). */
  render(out: Float32Array | undefined, frame: number, now: number): void {
    if (!out) return;
    this.due.see(now - (frame * 1000) / this.sampleRate, now);
    let step = this.step;
    if (!this.draining) {
      // Silence until the first sample's place comes, and while the sound is far ahead of its place.
      let behind = this.received === 0 ? -Infinity : this.behind(frame);
      if (behind < (this.started ? -MAX_AHEAD_MS * SAMPLES_PER_MS : 0)) {
        out.fill(0);
        return;
      }
      this.started = true;
      behind -= this.shortenPause(behind);
      const adjust = Math.max(-MAX_CATCH_UP, Math.min(MAX_CATCH_UP, behind * CATCH_UP_PER_SAMPLE));
      step = this.step * (1 + adjust);
    }
    for (let k = 0; k < out.length; k++) {
      if (this.available < 2) {
        out[k] = 0;
        continue;
      }
      const a = this.ring[this.readIdx] / 32_768;
      const b = this.ring[(this.readIdx + 1) % this.ring.length] / 32_768;
      out[k] = a * (1 - this.frac) + b * this.frac;
      this.frac += step;
      while (this.frac >= 1 && this.available > 1) {
        this.frac -= 1;
        this.pausePlayed = Math.abs(this.ring[this.readIdx]) <= QUIET ? this.pausePlayed + 1 : 0;
        this.readIdx = (this.readIdx + 1) % this.ring.length;
        this.available--;
      }
    }
  }

  /**
   * While the sound is `behind` its place, goes past the pause it is in, QUIET_SPAN at a time, once
   * KEPT_PAUSE of it was played. Answers how many samples it went past.
   */
  private shortenPause(behind: number): number {
    let skipped = 0;
    while (this.pausePlayed >= KEPT_PAUSE && behind - skipped >= QUIET_SPAN && this.available > QUIET_SPAN + 1 && this.quietAhead()) {
      this.readIdx = (this.readIdx + QUIET_SPAN) % this.ring.length;
      this.available -= QUIET_SPAN;
      skipped += QUIET_SPAN;
    }
    return skipped;
  }

  /** Whether the next QUIET_SPAN samples are all quiet. */
  private quietAhead(): boolean {
    for (let k = 0; k < QUIET_SPAN; k++) {
      if (Math.abs(this.ring[(this.readIdx + k) % this.ring.length]) > QUIET) return false;
    }
    return true;
  }

  /** Whether everything that arrived has been played (the last sample stays, as it is interpolated toward). */
  get drained(): boolean {
    return this.available < 2;
  }
}
