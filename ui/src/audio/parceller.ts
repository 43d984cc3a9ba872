// Gathers a leg's 16 kHz frames into the 3,200-byte parcels (100 ms) that live transcription takes.

export const PARCEL_BYTES = 3_200;

export class Parceller {
  private parcel = new Uint8Array(PARCEL_BYTES);
  private filled = 0;

  constructor(private readonly onParcel: (parcel: Uint8Array) => void) {}

  push(frame: ArrayBuffer): void {
    let bytes = new Uint8Array(frame);
    // The transcription's node posts one parcel's worth at a time: while none is half filled, such
    // a frame is the parcel itself, with no copy.
    if (this.filled === 0 && bytes.length === PARCEL_BYTES) {
      this.onParcel(bytes);
      return;
    }
    while (bytes.length > 0) {
      const take = Math.min(bytes.length, PARCEL_BYTES - this.filled);
      this.parcel.set(bytes.subarray(0, take), this.filled);
      this.filled += take;
      bytes = bytes.subarray(take);
      if (this.filled === PARCEL_BYTES) {
        const full = this.parcel;
        this.parcel = new Uint8Array(PARCEL_BYTES);
        this.filled = 0;
        this.onParcel(full);
      }
    }
  }
}
