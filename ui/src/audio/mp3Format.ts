// The recordings' MP3 format: mono 24 kHz at a constant 48 kbps, every frame the same length and no
// tag, so a file's length in bytes says how much sound it holds.
export const MP3_SAMPLE_RATE = 24_000;
export const MP3_KBPS = 48;

/** The seconds of sound in `bytes` of a recording. */
export const mp3Seconds = (bytes: number) => bytes / ((MP3_KBPS * 1000) / 8);
