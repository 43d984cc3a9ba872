// Audio worklet "pcm-processor": 20 ms frames of 16-bit PCM at `targetRate` (see PcmFramer); a node
// made with several inputs cuts each one and posts their frames together (see JoinedFramer).
import { DEFAULT_TARGET_RATE, JoinedFramer, PcmFramer, type FramerOptions } from "./pcmFramer";

class PcmProcessor extends AudioWorkletProcessor {
  private framer: PcmFramer | JoinedFramer;
  /** Channel 0 of each input, filled anew each render block. */
  private readonly channels: (Float32Array | undefined)[] = [];

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    const { targetRate = DEFAULT_TARGET_RATE, ...posts } = (options.processorOptions ?? {}) as FramerOptions;
    const inputs = options.numberOfInputs ?? 1;
    this.framer = inputs > 1 ? new JoinedFramer(sampleRate, targetRate, inputs, this.port, posts) : new PcmFramer(sampleRate, targetRate, this.port, posts);
    this.port.onmessage = (event) => this.framer.attach(event.data);
  }

  process(inputs: Float32Array[][]): boolean {
    if (this.framer instanceof JoinedFramer) {
      for (let k = 0; k < inputs.length; k++) this.channels[k] = inputs[k]?.[0];
      this.framer.process(this.channels);
    } else {
      this.framer.process(inputs[0]?.[0]);
    }
    return true;
  }
}

registerProcessor("pcm-processor", PcmProcessor);
