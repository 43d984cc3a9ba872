import { expect, test } from "vitest";
import { isAudioHeader } from "./audioHeader";

const bytes = (...parts: (string | number[])[]) => new Uint8Array(parts.flatMap((part) => (typeof part === "string" ? [...part].map((c) => c.charCodeAt(0)) : part)));

test.each([
  ["MP3 with a tag", bytes("ID3", [4, 0, 0, 0, 0, 0, 0, 0, 0])],
  ["MP3 frame", bytes([0xff, 0xfb, 0x90, 0x64])],
  ["AAC frame", bytes([0xff, 0xf1, 0x50, 0x80])],
  ["WAV", bytes("RIFF", [0x24, 0, 0, 0], "WAVE")],
  ["AIFF", bytes("FORM", [0, 0, 0, 0], "AIFF")],
  ["M4A", bytes([0, 0, 0, 0x20], "ftypM4A ")],
  ["Ogg", bytes("OggS", [0, 2])],
  ["FLAC", bytes("fLaC", [0, 0, 0, 0x22])],
  ["WebM", bytes([0x1a, 0x45, 0xdf, 0xa3])],
  ["WMA", bytes([0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66])],
  ["AMR", bytes("#!AMR\n")],
  ["CAF", bytes("caff", [0, 1, 0, 0])],
])("%s is audio", (_, header) => expect(isAudioHeader(header)).toBe(true));

test.each([
  ["PDF", bytes("%PDF-1.7\n")],
  ["PNG", bytes([0x89], "PNG\r\n\x1a\n")],
  ["ZIP", bytes("PK", [3, 4, 20, 0])],
  ["AVI", bytes("RIFF", [0, 0, 0, 0], "AVI ")],
  ["text", bytes("hello world\n")],
  ["a frame sync with the reserved layer", bytes([0xff, 0xe0, 0, 0])],
  ["three bytes", bytes("ID3")],
  ["nothing", bytes()],
])("%s is not audio", (_, header) => expect(isAudioHeader(header)).toBe(false));
