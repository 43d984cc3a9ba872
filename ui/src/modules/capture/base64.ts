// Standard Base64 (with padding) for pictures of up to 64 MiB, done in slices so no step builds a
// second copy of the whole picture as a JavaScript string.

// A multiple of 3 bytes, so every slice but the last encodes without padding.
const ENCODE_SLICE = 3 * 8_192;
// A multiple of 4 characters.
const DECODE_SLICE = 4 * 8_192;
const ALPHABET = /^[A-Za-z0-9+/]*$/;

export function base64Length(bytes: number): number {
  return Math.ceil(bytes / 3) * 4;
}

export function encodeBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += ENCODE_SLICE) {
    parts.push(btoa(String.fromCharCode(...bytes.subarray(at, at + ENCODE_SLICE))));
  }
  return parts.join("");
}

/** The bytes of a standard Base64 text with padding, or undefined when it is not one. */
export function decodeBase64(text: string): Uint8Array | undefined {
  if (text.length % 4 !== 0) return undefined;
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const out = new Uint8Array((text.length / 4) * 3 - padding);
  let written = 0;
  for (let at = 0; at < text.length; at += DECODE_SLICE) {
    const slice = text.slice(at, at + DECODE_SLICE);
    const last = at + DECODE_SLICE >= text.length;
    if (!ALPHABET.test(last ? slice.slice(0, slice.length - padding) : slice)) return undefined;
    let binary: string;
    try {
      binary = atob(slice);
    } catch {
      return undefined;
    }
    for (let i = 0; i < binary.length; i++) out[written++] = binary.charCodeAt(i);
  }
  return written === out.length ? out : undefined;
}
