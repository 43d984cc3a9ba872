// Audio worklet "pcm-processor": 20 ms frames of 16-bit PCM at `targetRate` (see PcmFramer).
import { DEFAULT_TARGET_RATE, PcmFramer, type FramerOptions } from "./pcmFramer";

class PcmProcessor extends AudioWorkletProcessor {
  private framer: PcmFramer;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    const { targetRate = DEFAULT_TARGET_RATE, ...posts } = (options.processorOptions ?? {}) as FramerOptions;
    this.framer = new PcmFramer(sampleRate, targetRate, this.port, posts);
    this.port.onmessage = (event) => this.framer.attach(event.data);
  }

  process(inputs: Float32Array[][]): boolean {
    this.framer.process(inputs[0]?.[0]);
    return true;
  }
}

registerProcessor("pcm-processor", PcmProcessor);
