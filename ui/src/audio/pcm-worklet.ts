// Audio worklet "pcm-processor": 20 ms frames of 16-bit PCM at `targetRate` (see PcmFramer).
import { DEFAULT_TARGET_RATE, PcmFramer } from "./pcmFramer";

class PcmProcessor extends AudioWorkletProcessor {
  private framer: PcmFramer;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    const targetRate = (options.processorOptions as { targetRate?: number } | undefined)?.targetRate ?? DEFAULT_TARGET_RATE;
    this.framer = new PcmFramer(sampleRate, targetRate, this.port);
    this.port.onmessage = (event) => this.framer.attach(event.data);
  }

  process(inputs: Float32Array[][]): boolean {
    this.framer.process(inputs[0]?.[0]);
    return true;
  }
}

registerProcessor("pcm-processor", PcmProcessor);
