// Audio worklet "system-player": plays the computer's sound (24 kHz 16-bit buffers on its port).
import { SystemPlayer } from "./systemPlayer";

class SystemPlayerProcessor extends AudioWorkletProcessor {
  private player = new SystemPlayer(sampleRate);

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    this.port.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) this.player.push(event.data);
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    this.player.render(outputs[0]?.[0]);
    return true;
  }
}

registerProcessor("system-player", SystemPlayerProcessor);
