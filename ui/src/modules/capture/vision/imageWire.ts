// A picture made small enough for the describing services: as it is up to 450 KiB, else re-encoded
// as JPEG down a ladder of sizes and qualities, on white, until it fits.
import { declaredSize, withinPixelLimit, type Size } from "./imageSize";

export const WIRE_MAX_BYTES = 460_800;

export const LADDER: readonly { edge: number; quality: number }[] = [
  { edge: 1600, quality: 0.85 },
  { edge: 1600, quality: 0.7 },
  { edge: 1280, quality: 0.7 },
  { edge: 1024, quality: 0.6 },
  { edge: 800, quality: 0.5 },
];

export type WireReason = "decode" | "encode" | "too-large";

export class WireImageError extends Error {
  constructor(readonly reason: WireReason) {
    super(`image wire: ${reason}`);
    this.name = "WireImageError";
  }
}

export interface WireImage {
  bytes: Uint8Array;
  mime: string;
  reencoded: boolean;
  width?: number;
  height?: number;
}

/** A decoded picture that can be drawn scaled onto white and encoded as JPEG. */
export interface DecodedImage extends Size {
  encodeJpeg(width: number, height: number, quality: number): Promise<Uint8Array>;
  close(): void;
}

export interface ImageCodec {
  decode(bytes: Uint8Array, mime: string): Promise<DecodedImage>;
}

/** The size after scaling the longer side down to `edge`; each side at least 1. */
export function fitWithin({ width, height }: Size, edge: number): Size {
  const longer = Math.max(width, height);
  if (longer <= edge) return { width, height };
  const scale = edge / longer;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export async function imageWire(bytes: Uint8Array, mime: string, codec: ImageCodec = canvasCodec): Promise<WireImage> {
  if (bytes.length <= WIRE_MAX_BYTES) return { bytes, mime, reencoded: false };
  const declared = declaredSize(bytes, mime);
  let image: DecodedImage;
  try {
    // A header that claims more pixels than can be drawn is refused before decoding.
    if (!declared || !withinPixelLimit(declared)) throw new Error(`declared size ${declared ? `${declared.width}x${declared.height}` : "unreadable"}`);
    image = await codec.decode(bytes, mime);
  } catch (error) {
    console.warn("[imageWire] decode failed:", error);
    throw new WireImageError("decode");
  }
  try {
    for (const step of LADDER) {
      const size = fitWithin(image, step.edge);
      let jpeg: Uint8Array;
      try {
        jpeg = await image.encodeJpeg(size.width, size.height, step.quality);
      } catch (error) {
        console.warn("[imageWire] encode failed:", error);
        throw new WireImageError("encode");
      }
      if (jpeg.length <= WIRE_MAX_BYTES) return { bytes: jpeg, mime: "image/jpeg", reencoded: true, width: size.width, height: size.height };
    }
  } finally {
    image.close();
  }
  throw new WireImageError("too-large");
}

/** The web view's image decoding and canvas JPEG encoding. */
export const canvasCodec: ImageCodec = {
  async decode(bytes, mime) {
    const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mime }));
    return {
      width: bitmap.width,
      height: bitmap.height,
      async encodeJpeg(width, height, quality) {
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext("2d");
        if (!context) throw new Error("no 2d context");
        context.fillStyle = "#ffffff";
        context.fillRect(0, 0, width, height);
        context.drawImage(bitmap, 0, 0, width, height);
        const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/jpeg", quality));
        if (!blob) throw new Error("toBlob returned null");
        return new Uint8Array(await blob.arrayBuffer());
      },
      close: () => bitmap.close(),
    };
  },
};
