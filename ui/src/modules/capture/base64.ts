// Standard Base64 (with padding) for pictures of up to 64 MiB. Both directions go through lookup
// tables straight between the bytes and one buffer of ASCII: no per-slice strings, no spread
// arguments, and the text exists once (the engines' own btoa/atob cost seconds at that size).

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const PAD = 61; // "="

/** Each 12-bit value as its two characters: the first in the low byte, the second in the high one. */
const PAIRS = (() => {
  const pairs = new Uint16Array(4096);
  for (let i = 0; i < 4096; i++) pairs[i] = ALPHABET.charCodeAt(i >> 6) | (ALPHABET.charCodeAt(i & 63) << 8);
  return pairs;
})();

/** Each character code below 128 as its 6-bit value, or 255 for a character outside the alphabet. */
const VALUES = (() => {
  const values = new Uint8Array(128).fill(255);
  for (let i = 0; i < 64; i++) values[ALPHABET.charCodeAt(i)] = i;
  return values;
})();

const value = (code: number): number => (code < 128 ? VALUES[code] : 255);

const latin1 = new TextDecoder("latin1");

export function base64Length(bytes: number): number {
  return Math.ceil(bytes / 3) * 4;
}

/**
 * Writes the Base64 form of `bytes` as ASCII into `out` from `at` (which needs base64Length bytes
 * there), so a caller can place it inside a larger text without a second copy.
 */
export function writeBase64(bytes: Uint8Array, out: Uint8Array, at = 0): void {
  const whole = bytes.length - (bytes.length % 3);
  let o = at;
  let i = 0;
  for (; i < whole; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    const hi = PAIRS[n >> 12];
    const lo = PAIRS[n & 4095];
    out[o] = hi & 255;
    out[o + 1] = hi >> 8;
    out[o + 2] = lo & 255;
    out[o + 3] = lo >> 8;
    o += 4;
  }
  const left = bytes.length - whole;
  if (left === 0) return;
  const n = (bytes[i] << 16) | (left === 2 ? bytes[i + 1] << 8 : 0);
  const hi = PAIRS[n >> 12];
  out[o] = hi & 255;
  out[o + 1] = hi >> 8;
  out[o + 2] = left === 2 ? ALPHABET.charCodeAt((n >> 6) & 63) : PAD;
  out[o + 3] = PAD;
}

export function encodeBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(base64Length(bytes.length));
  writeBase64(bytes, out);
  return latin1.decode(out);
}

/** The bytes of a standard Base64 text with padding, or undefined when it is not one. */
export function decodeBase64(text: string): Uint8Array | undefined {
  // Any character beyond ASCII becomes bytes of 128 and over, which the decoder refuses.
  return decodeBase64Ascii(new TextEncoder().encode(text));
}

/** decodeBase64 over the text's ASCII bytes (a view into a larger buffer will do). */
export function decodeBase64Ascii(ascii: Uint8Array): Uint8Array | undefined {
  const length = ascii.length;
  if (length % 4 !== 0) return undefined;
  const padding = length === 0 || ascii[length - 1] !== PAD ? 0 : ascii[length - 2] !== PAD ? 1 : 2;
  const out = new Uint8Array((length / 4) * 3 - padding);
  // Every quad but the last is four alphabet characters; the last may end in its padding.
  const full = padding === 0 ? length : length - 4;
  let o = 0;
  for (let i = 0; i < full; i += 4) {
    const a = value(ascii[i]);
    const b = value(ascii[i + 1]);
    const c = value(ascii[i + 2]);
    const d = value(ascii[i + 3]);
    // 255 marks a stranger, and any value ORed with it stays 255.
    if ((a | b | c | d) === 255) return undefined;
    const n = (a << 18) | (b << 12) | (c << 6) | d;
    out[o] = n >> 16;
    out[o + 1] = (n >> 8) & 255;
    out[o + 2] = n & 255;
    o += 3;
  }
  if (padding === 0) return out;
  const a = value(ascii[full]);
  const b = value(ascii[full + 1]);
  const c = padding === 1 ? value(ascii[full + 2]) : 0;
  if ((a | b | c) === 255) return undefined;
  const n = (a << 18) | (b << 12) | (c << 6);
  out[o] = n >> 16;
  if (padding === 1) out[o + 1] = (n >> 8) & 255;
  return out;
}
