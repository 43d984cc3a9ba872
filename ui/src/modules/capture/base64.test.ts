import { describe, expect, test } from "vitest";
import { base64Length, decodeBase64, encodeBase64, writeBase64 } from "./base64";

const ascii = (text: string) => new TextEncoder().encode(text);

describe("Base64", () => {
  test.each([
    ["", ""],
    ["f", "Zg=="],
    ["fo", "Zm8="],
    ["foo", "Zm9v"],
    ["foob", "Zm9vYg=="],
    ["fooba", "Zm9vYmE="],
    ["foobar", "Zm9vYmFy"],
  ])("%j ⇄ %j", (plain, encoded) => {
    expect(encodeBase64(ascii(plain))).toBe(encoded);
    expect(decodeBase64(encoded)).toEqual(ascii(plain));
  });

  test("every byte value and every tail length round-trips as the standard form", () => {
    const all = Uint8Array.from({ length: 256 * 3 + 2 }, (_, i) => (i * 7 + (i >> 8)) & 255);
    for (const length of [0, 1, 2, 3, 255, 256, 257, all.length]) {
      const bytes = all.subarray(0, length);
      const text = encodeBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(text.length).toBe(base64Length(length));
      expect(decodeBase64(text)).toEqual(bytes);
    }
  });

  test("writes inside a larger buffer at an offset", () => {
    const out = ascii('{"data":"________"}');
    writeBase64(ascii("fooba"), out, 9);
    expect(new TextDecoder().decode(out)).toBe('{"data":"Zm9vYmE="}');
  });

  test.each([
    ["a length that is not a multiple of 4", "Zm9vY"],
    ["padding alone", "===="],
    ["three padding characters", "Z==="],
    ["padding inside", "Zg==Zm9v"],
    ["padding before the end of the last quad", "Zm=v"],
    ["a line break", "Zm9v\nYg=="],
    ["a space", "Zm 9"],
    ["the URL-safe alphabet", "Zm9-"],
    ["the URL-safe alphabet, underscore", "Zm9_"],
    ["a letter beyond ASCII", "Zm9é"],
    ["a character beyond Latin-1", "Zm9\u0100"],
    ["a stranger in the padded quad", "Z.=="],
  ])("refuses %s", (_, text) => {
    expect(decodeBase64(text)).toBeUndefined();
  });

  test("ignores stray low bits before the padding, as the engines' decoders do", () => {
    expect(decodeBase64("Zh==")).toEqual(ascii("f"));
    expect(decodeBase64("Zm9=")).toEqual(ascii("fo"));
  });
});
