// Cuts a side's sound into 20 ms frames of 16-bit PCM at a target rate: resamples each block by
// linear interpolation and hands the frames off by transfer, `framesPerPost` of them a message (a
// reader that takes larger pieces costs fewer messages), to the PCM port once one is attached
// ({type: "attach-pcm-port", pcmPort}), else to the own port.

export interface PortLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

export interface FramerOptions {
  /** Frames joined into one message (default 1). */
  framesPerPost?: number;
}

export class PcmFramer {
  readonly ratio: number;
  private carry = 0;
  private pcmPort: PortLike | undefined;
  private frame: Int16Array | undefined;
  private outputIdx = 0;
  /** Samples per message: `framesPerPost` frames. */
  private readonly postSamples: number;

  constructor(
    sampleRate: number,
    readonly targetRate: number,
    private readonly ownPort: PortLike,
    { framesPerPost = 1 }: FramerOptions = {},
  ) {
    this.ratio = sampleRate / targetRate;
    this.postSamples = ((20 * targetRate) / 1000) * Math.max(1, Math.floor(framesPerPost));
  }

  /** Takes the PCM port to hand frames to; other messages are not the framer's. */
  attach(message: unknown): void {
    if (typeof message !== "object" || message === null) return;
    const { type, pcmPort } = message as { type?: string; pcmPort?: PortLike };
    if (type === "attach-pcm-port" && pcmPort) this.pcmPort = pcmPort;
  }

  /** One block of samples in [-1, 1] (nothing to do when it is missing). */
  process(x: Float32Array | undefined): void {
    if (!x || x.length === 0) return;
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

  private handOff(): void {
    const buffer = this.frame!.buffer as ArrayBuffer;
    this.frame = undefined;
    this.outputIdx = 0;
    (this.pcmPort ?? this.ownPort).postMessage(buffer, [buffer]);
  }
}
