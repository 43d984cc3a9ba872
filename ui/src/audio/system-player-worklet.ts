// Audio worklet "system-player": plays the computer's sound (24 kHz 16-bit buffers on its port) on
// the context's timeline, by the audio thread's wall clock (see SystemPlayer).
// Asked {type: "drain"}, it answers {type: "drained"} once it has played everything it was given.
import { SystemPlayer } from "./systemPlayer";

declare const currentFrame: number;

class SystemPlayerProcessor extends AudioWorkletProcessor {
  private player = new SystemPlayer(sampleRate);
  private draining = false;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    this.port.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) this.player.push(event.data, Date.now());
      else if ((event.data as { type?: unknown } | null)?.type === "drain") this.draining = this.player.draining = true;
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    this.player.render(outputs[0]?.[0], currentFrame, Date.now());
    if (this.draining && this.player.drained) {
      this.draining = false;
      this.port.postMessage({ type: "drained" });
    }
    return true;
  }
}

registerProcessor("system-player", SystemPlayerProcessor);
