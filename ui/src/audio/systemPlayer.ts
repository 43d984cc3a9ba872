// The heart of the "system-player" worklet: a 2 s ring of the computer's sound at 24 kHz, played
// into the graph at the context's rate by linear interpolation. When more arrives than fits, the
// oldest samples are overwritten.
//
// The sound arrives in pieces as the helper reads it, so the ring holds a little in hand; a late
// piece leaves a gap of silence, and a first piece of a second or more would otherwise delay the
// whole meeting's sound by as much for good. Whatever the ring holds beyond a small target is played
// slightly faster until it is back at the target, so this side stays on the microphone's timeline
// and nothing that arrived is skipped.

export const RING_SAMPLES = 48_000;
export const SOURCE_RATE = 24_000;
/** What the player keeps in hand against pieces that come late: 50 ms. */
export const TARGET_SAMPLES = 1_200;
/** How much faster per sample of backlog beyond the target: 10 % for 0.1 s, so a small lag is gone in about a second. */
const CATCH_UP_PER_SAMPLE = 0.1 / 2_400;
/** At most this much faster (a backlog of 0.25 s or more): speech stays plain to hear and to transcribe. */
export const MAX_CATCH_UP = 0.25;

export class SystemPlayer {
  readonly ring = new Float32Array(RING_SAMPLES);
  readonly step: number;
  readIdx = 0;
  writeIdx = 0;
  available = 0;
  frac = 0;
  /** A byte of a sample whose other byte comes with the next piece (pieces split samples anywhere). */
  private oddByte: number | undefined;

  constructor(sampleRate: number) {
    this.step = SOURCE_RATE / sampleRate;
  }

  /** Signed 16-bit little-endian samples; a sample split between two pieces is joined. */
  push(bytes: ArrayBuffer): void {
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
  }

  private store(sample: number): void {
    this.ring[this.writeIdx] = sample / 32_768;
    this.writeIdx = (this.writeIdx + 1) % RING_SAMPLES;
    if (this.available < RING_SAMPLES) this.available++;
    else this.readIdx = (this.readIdx + 1) % RING_SAMPLES;
  }

  render(out: Float32Array | undefined): void {
    if (!out) return;
    const backlog = this.available - TARGET_SAMPLES;
    const step = backlog > 0 ? this.step * (1 + Math.min(MAX_CATCH_UP, backlog * CATCH_UP_PER_SAMPLE)) : this.step;
    for (let k = 0; k < out.length; k++) {
      if (this.available < 2) {
        out[k] = 0;
        continue;
      }
      const a = this.ring[this.readIdx];
      const b = this.ring[(this.readIdx + 1) % RING_SAMPLES];
      out[k] = a * (1 - this.frac) + b * this.frac;
      this.frac += step;
      while (this.frac >= 1 && this.available > 1) {
        this.frac -= 1;
        this.readIdx = (this.readIdx + 1) % RING_SAMPLES;
        this.available--;
      }
    }
  }

  /** Whether everything that arrived has been played (the last sample stays, as it is interpolated toward). */
  get drained(): boolean {
    return this.available < 2;
  }
}
