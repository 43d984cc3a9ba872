// MP3 encoding for the recorder worker: mono 24 kHz at a constant 48 kbps, with no ID3 tag and no
// Xing/Info frame, so the outputs of several runs concatenate into one playable file.
import { Mp3Encoder } from "@breezystack/lamejs";
import { MP3_KBPS, MP3_SAMPLE_RATE } from "./mp3Format";

export class Mp3ChunkEncoder {
  private encoder = new Mp3Encoder(1, MP3_SAMPLE_RATE, MP3_KBPS);
  private pending: Uint8Array[] = [];

  encode(samples: Int16Array): void {
    const bytes = this.encoder.encodeBuffer(samples);
    if (bytes.length > 0) this.pending.push(bytes.slice());
  }

  /** Everything encoded since the last drain, as one array (empty when nothing is pending). */
  drain(): Uint8Array {
    const joined = new Uint8Array(this.pending.reduce((n, piece) => n + piece.length, 0));
    let at = 0;
    for (const piece of this.pending) {
      joined.set(piece, at);
      at += piece.length;
    }
    this.pending = [];
    return joined;
  }

  /** The encoder's last, partly filled frame, then drain(). */
  flush(): Uint8Array {
    const rest = this.encoder.flush();
    if (rest.length > 0) this.pending.push(rest.slice());
    return this.drain();
  }
}
