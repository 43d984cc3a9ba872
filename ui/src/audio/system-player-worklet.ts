// Audio worklet "system-player": plays the computer's sound (24 kHz 16-bit buffers on its port) on
// the context's timeline, by the audio thread's wall clock (see SystemPlayer).
// Sound it has to drop (more than it can hold) is told as {type: "lost", samples}. Asked {type:
// "drain"}, it answers {type: "holding", samples} with what it still has to play, and {type:
// "drained", received, lost} once it has played everything it was given.
import { SystemPlayer } from "./systemPlayer";

declare const currentFrame: number;

class SystemPlayerProcessor extends AudioWorkletProcessor {
  private player = new SystemPlayer(sampleRate);
  private draining = false;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    this.port.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) {
        const lost = this.player.lost;
        this.player.push(event.data, Date.now());
        if (this.player.lost > lost) this.port.postMessage({ type: "lost", samples: this.player.lost - lost });
      } else if ((event.data as { type?: unknown } | null)?.type === "drain") {
        this.draining = this.player.draining = true;
        this.port.postMessage({ type: "holding", samples: this.player.available });
      }
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    this.player.render(outputs[0]?.[0], currentFrame, Date.now());
    if (this.draining && this.player.drained) {
      this.draining = false;
      this.port.postMessage({ type: "drained", received: this.player.received, lost: this.player.lost });
    }
    return true;
  }
}

registerProcessor("system-player", SystemPlayerProcessor);
