// Whether a file's first bytes are those of an audio recording. The picker's "All files" lets any
// file through, and a name can say anything; the container's own header says what the file is.

/** Bytes enough for every header below. */
export const AUDIO_HEADER_BYTES = 12;

const ascii = (bytes: Uint8Array, at: number, text: string) => [...text].every((char, i) => bytes[at + i] === char.charCodeAt(0));

/** MPEG audio frame sync: eleven set bits, then a layer other than the reserved one. */
const mpegFrame = (bytes: Uint8Array) => bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0 && (bytes[1] & 0x06) !== 0;

/** AAC in ADTS: twelve set bits, then the layer bits, always zero. */
const adtsFrame = (bytes: Uint8Array) => bytes[0] === 0xff && (bytes[1] & 0xf6) === 0xf0;

const HEADERS: ((bytes: Uint8Array) => boolean)[] = [
  (b) => ascii(b, 0, "ID3") || mpegFrame(b) || adtsFrame(b), // MP3, AAC
  (b) => ascii(b, 0, "RIFF") && ascii(b, 8, "WAVE"),
  (b) => ascii(b, 0, "FORM") && (ascii(b, 8, "AIFF") || ascii(b, 8, "AIFC")), // AIFF
  (b) => ascii(b, 4, "ftyp"), // MP4, M4A, MOV, 3GP
  (b) => ascii(b, 0, "OggS"), // Ogg Vorbis, Opus
  (b) => ascii(b, 0, "fLaC"),
  (b) => b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3, // WebM, Matroska
  (b) => b[0] === 0x30 && b[1] === 0x26 && b[2] === 0xb2 && b[3] === 0x75, // WMA (ASF)
  (b) => ascii(b, 0, "#!AMR"),
  (b) => ascii(b, 0, "caff"),
];

export function isAudioHeader(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && HEADERS.some((matches) => matches(bytes));
}
