// The heart of the "system-player" worklet: a 2 s ring of the computer's sound at 24 kHz, played
// into the graph at the context's rate by linear interpolation. When more arrives than fits, the
// oldest samples are overwritten.

export const RING_SAMPLES = 48_000;
export const SOURCE_RATE = 24_000;

export class SystemPlayer {
  readonly ring = new Float32Array(RING_SAMPLES);
  readonly step: number;
  readIdx = 0;
  writeIdx = 0;
  available = 0;
  frac = 0;

  constructor(sampleRate: number) {
    this.step = SOURCE_RATE / sampleRate;
  }

  /** Signed 16-bit little-endian samples (a trailing odd byte is ignored). */
  push(bytes: ArrayBuffer): void {
    const samples = new Int16Array(bytes, 0, Math.floor(bytes.byteLength / 2));
    for (let k = 0; k < samples.length; k++) {
      this.ring[this.writeIdx] = samples[k] / 32_768;
      this.writeIdx = (this.writeIdx + 1) % RING_SAMPLES;
      if (this.available < RING_SAMPLES) this.available++;
      else this.readIdx = (this.readIdx + 1) % RING_SAMPLES;
    }
  }

  render(out: Float32Array | undefined): void {
    if (!out) return;
    for (let k = 0; k < out.length; k++) {
      if (this.available < 2) {
        out[k] = 0;
        continue;
      }
      const a = this.ring[this.readIdx];
      const b = this.ring[(this.readIdx + 1) % RING_SAMPLES];
      out[k] = a * (1 - this.frac) + b * this.frac;
      this.frac += this.step;
      while (this.frac >= 1 && this.available > 1) {
        this.frac -= 1;
        this.readIdx = (this.readIdx + 1) % RING_SAMPLES;
        this.available--;
      }
    }
  }
}
