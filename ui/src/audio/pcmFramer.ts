// Cuts a side's sound into 20 ms frames of 16-bit PCM for a relay worker's port: resamples each block
// to the target rate by linear interpolation, hands the frames off by transfer, and keeps the level
// meter.
//
// Each message a node posts costs the web process (ports are carried between threads by the
// engine), so a node posts only what someone reads: a node without a meter (`meter` false, or
// switched off by {type: "meter", on: false}) posts no level readings, a node that only feeds the
// recorder (`frames` false) hands each frame to the recorder's port itself, with no copy, and posts
// nothing else, and a node whose reader takes larger pieces posts `framesPerPost` frames at once.
// {type: "end-recorder"} ends the recorder's run: a node that only feeds the recorder hands over
// what its piece holds so far (so the end of a recording is not left behind in a piece that never
// fills), marks the end on the recorder's port behind every frame it sent there ({type: "end"}: the
// worker must not stop before those), tells the run on its `endedPort`, lets go of both ports and
// answers {type: "recorder-ended"}.

export interface PortLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

export const DEFAULT_TARGET_RATE = 24_000;

export interface FramerOptions {
  targetRate?: number;
  /** Post level readings on the own port (default true). */
  meter?: boolean;
  /** Post finished frames to the PCM port or the own port (default true). */
  frames?: boolean;
  /** Frames joined into one message (default 1). */
  framesPerPost?: number;
}
const METER_DECAY = 0.85;
const METER_RATE = 30;
const BLOCK = 128;

export class PcmFramer {
  readonly ratio: number;
  readonly frameSamples: number;
  readonly postEvery: number;
  carry = 0;
  peak = 0;
  pcmPort: PortLike | undefined;
  recorderPort: PortLike | undefined;
  private endedPort: PortLike | undefined;
  private frame: Int16Array | undefined;
  private outputIdx = 0;
  private chunksSincePost = 0;

  private metering: boolean;
  private readonly posting: boolean;
  /** Samples per message: `framesPerPost` frames. */
  private readonly postSamples: number;

  constructor(
    sampleRate: number,
    readonly targetRate: number,
    private readonly ownPort: PortLike,
    { meter = true, frames = true, framesPerPost = 1 }: Omit<FramerOptions, "targetRate"> = {},
  ) {
    this.metering = meter;
    this.posting = frames;
    this.ratio = sampleRate / targetRate;
    this.frameSamples = (20 * targetRate) / 1000;
    this.postSamples = this.frameSamples * Math.max(1, Math.floor(framesPerPost));
    this.postEvery = Math.max(1, Math.round(sampleRate / BLOCK / METER_RATE));
  }

  /** Handles a message on the node's own port (the ports to hand frames to). */
  attach(message: unknown): void {
    if (typeof message !== "object" || message === null) return;
    const { type, pcmPort, recorderPort, endedPort, on } = message as { type?: string; pcmPort?: PortLike; recorderPort?: PortLike; endedPort?: PortLike; on?: unknown };
    if (type === "meter" && typeof on === "boolean") this.metering = on;
    if (type === "attach-pcm-port" && pcmPort) this.pcmPort = pcmPort;
    if (type === "attach-recorder-port" && recorderPort) {
      this.recorderPort = recorderPort;
      this.endedPort = endedPort;
    }
    if (type === "end-recorder") {
      if (!this.posting && this.frame && this.outputIdx > 0) {
        this.frame = this.frame.slice(0, this.outputIdx);
        this.handOff();
      }
      this.recorderPort?.postMessage({ type: "end" });
      this.endedPort?.postMessage({ type: "ended" });
      this.recorderPort = this.endedPort = undefined;
      this.ownPort.postMessage({ type: "recorder-ended" });
    }
  }

  /** One render block of channel 0 (nothing to do when the input is missing). */
  process(x: Float32Array | undefined): void {
    if (!x || x.length === 0) return;
    if (this.metering) this.meter(x);
    const n = x.length;
    let o = this.carry;
    while (o < n) {
      const e = Math.floor(o);
      const i = Math.min(e + 1, n - 1);
      const h = o - e;
      const value = Math.max(-1, Math.min(1, x[e] * (1 - h) + x[i] * h));
      this.frame ??= new Int16Array(this.postSamples);
      this.frame[this.outputIdx++] = Math.round(value * 32_767);
      if (this.outputIdx === this.postSamples) this.handOff();
      o += this.ratio;
    }
    this.carry = Math.max(0, o - n);
  }

  private meter(x: Float32Array): void {
    let max = 0;
    for (let k = 0; k < x.length; k++) {
      const a = Math.abs(x[k]);
      if (a > max) max = a;
    }
    this.peak = max > this.peak ? max : this.peak * METER_DECAY;
    if (++this.chunksSincePost === this.postEvery) {
      this.chunksSincePost = 0;
      this.ownPort.postMessage({ type: "meter", peak: this.peak });
    }
  }

  private handOff(): void {
    const buffer = this.frame!.buffer as ArrayBuffer;
    this.frame = undefined;
    this.outputIdx = 0;
    if (!this.posting) {
      this.recorderPort?.postMessage(buffer, [buffer]);
      return;
    }
    if (this.recorderPort) {
      const copy = buffer.slice(0);
      this.recorderPort.postMessage(copy, [copy]);
    }
    (this.pcmPort ?? this.ownPort).postMessage(buffer, [buffer]);
  }
}
