import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { CaptionEntry } from "../captions/state";
import { makeDescriber, transcriptTail, VisionLatch, wireLanguage, type DescribeBinding, type VisionOps } from "./describer";
import { declaredSize } from "./imageSize";
import { imageWire, type ImageCodec } from "./imageWire";

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => undefined));
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** A PNG header declaring the size, padded to `length` bytes. */
function png(width: number, height: number, length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  bytes.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}

/** A JPEG with an APP0 segment and then a baseline frame header declaring the size. */
function jpeg(width: number, height: number, length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  bytes.set([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, height >> 8, height & 255, width >> 8, width & 255]);
  return bytes;
}

/** Encodes to `sizes(width, height, quality)` bytes and records each step. */
function codec(sizes: (w: number, h: number, q: number) => number) {
  const steps: [number, number, number][] = [];
  const value: ImageCodec = {
    decode: async (bytes, mime) => {
      const size = declaredSize(bytes, mime)!;
      return { ...size, encodeJpeg: async (w, h, q) => (steps.push([w, h, q]), new Uint8Array(sizes(w, h, q))), close: () => undefined };
    },
  };
  return { value, steps };
}

describe("imageWire", () => {
  test("a picture up to 460,800 bytes goes as it is, a PNG staying a PNG", async () => {
    const small = png(800, 600, 460_800);
    const c = codec(() => 1);
    expect(await imageWire(small, "image/png", c.value)).toEqual({ bytes: small, mime: "image/png", reencoded: false });
    expect(c.steps).toEqual([]);
  });

  test.each([
    ["a 4000×3000 JPEG fitting at step 1", jpeg(4000, 3000, 2_000_000), () => 400_000, [[1600, 1200, 0.85]], { width: 1600, height: 1200 }],
    ["a 4000×1 PNG: the short side rounds up to 1", png(4000, 1, 500_000), () => 1000, [[1600, 1, 0.85]], { width: 1600, height: 1 }],
    ["a 1000×800 picture stays its size until the 800 step", png(1000, 800, 900_000), (w: number) => (w > 800 ? 500_000 : 300_000),
      [[1000, 800, 0.85], [1000, 800, 0.7], [1000, 800, 0.7], [1000, 800, 0.6], [800, 640, 0.5]], { width: 800, height: 640 }],
  ])("%s", async (_, bytes, sizes, steps, size) => {
    const c = codec(sizes);
    const wire = await imageWire(bytes, bytes[0] === 0xff ? "image/jpeg" : "image/png", c.value);
    expect(c.steps).toEqual(steps);
    expect(wire).toMatchObject({ mime: "image/jpeg", reencoded: true, ...size });
  });

  test.each([
    ["nothing fits", png(4000, 3000, 600_000), "image/png", "too-large"],
    ["a header claiming 60000×60000 is refused before decoding", png(60_000, 60_000, 600_000), "image/png", "decode"],
    ["an unreadable header", new Uint8Array(600_000), "image/jpeg", "decode"],
  ])("%s", async (_, bytes, mime, reason) => {
    const c = codec(() => 500_000);
    const decode = vi.spyOn(c.value, "decode");
    await expect(imageWire(bytes, mime, c.value)).rejects.toMatchObject({ reason, message: `image wire: ${reason}` });
    if (reason === "decode") expect(decode).not.toHaveBeenCalled();
  });
});

describe("context", () => {
  test("the tail keeps the last 20 spoken lines, prefixed and cut to 500 code points", () => {
    const history: CaptionEntry[] = [
      ...Array.from({ length: 30 }, (_, i): CaptionEntry => ({ kind: "source", text: ` line ${i} `, ts: i, speaker: i % 2 ? "them" : "you" })),
      ...Array.from({ length: 10 }, (_, i): CaptionEntry => ({ kind: "translation", text: `tr ${i}`, ts: 40 + i, lang: "en" })),
      { kind: "source", text: "   ", ts: 50 },
      { kind: "source", text: "😀".repeat(700), ts: 51 },
    ];
    const tail = transcriptTail(history);
    expect(tail).toHaveLength(20);
    expect(tail[0]).toBe("THEM: line 11");
    expect(tail[18]).toBe("THEM: line 29");
    expect(Array.from(tail[19])).toHaveLength(500);
  });

  test.each([["nb-NO", "nb"], ["EN", "en"], ["x1", "en"], ["", "en"], ["haw", "haw"], ["engl", "en"]])("language %j → %s", (code, lang) => expect(wireLanguage(code)).toBe(lang));
});

describe("describer", () => {
  const HOSTED: DescribeBinding = { mode: "account", server: "https://zemly.example/base?x=1", key: "zmk_secret", eventId: "ev/1", };
  const takenAt = new Date("2026-03-05T09:00:00.000Z");
  const picture = new Uint8Array([1, 2, 3]);

  function describer(binding: DescribeBinding, ops: Partial<VisionOps>) {
    const latch = new VisionLatch();
    const traces: [string, Record<string, unknown> | undefined][] = [];
    const describe = makeDescriber({
      lang: "nb-NO",
      context: () => ({ history: [{ kind: "source", text: "hello", ts: 1, speaker: "you" }], name: " Weekly ", topic: "" }),
      onTrace: (type, data) => traces.push([type, data]),
      binding: () => binding,
      latch,
      ops: { fetch: async () => new Response("{}"), invoke: async () => ({}), codec: codec(() => 1).value, ...ops },
    });
    return { describe, latch, traces };
  }

  test("hosted: POST to the event's describe path with the key as Bearer, the body keys in order", async () => {
    const fetch = vi.fn<VisionOps["fetch"]>(async () => new Response(JSON.stringify({ description: "A desk", model: "m".repeat(150), vendor: "v", latencyMs: 12 })));
    const { describe, traces } = describer(HOSTED, { fetch });
    expect(await describe(picture, "image/png", takenAt, "screenshot")).toEqual({ text: "A desk", model: "m".repeat(100) });
    const [url, options] = fetch.mock.calls[0];
    expect(url).toBe("https://zemly.example/api/events/ev%2F1/describe");
    expect(options.headers).toEqual({ Authorization: "Bearer zmk_secret", "Content-Type": "application/json" });
    expect(options.body).toBe('{"mime":"image/png","image":"AQID","lang":"nb","context":{"transcriptTail":["YOU: hello"],"name":"Weekly"},"kind":"screenshot"}');
    expect(traces).toEqual([["vision", {
      at: "ok", takenAt: "2026-03-05T09:00:00.000Z", bytes: 3, kind: "screenshot", wireBytes: 3, reencoded: false, tail: 1, status: 200, vendor: "v", model: "m".repeat(100), latencyMs: 12,
    }]]);
    expect(JSON.stringify(traces)).not.toContain("zmk_secret");
  });

  test("hosted: 401 latches every later description until reset; 429 does not; a non-JSON 5xx keeps only the status", async () => {
    const answers = [
      new Response('{"error":"rate limited","maxBytes":5}', { status: 429 }),
      new Response("<html>", { status: 502 }),
      new Response('{"error":"customer token required"}', { status: 401 }),
      new Response('{"description":"ok"}'),
    ];
    const fetch = vi.fn<VisionOps["fetch"]>(async () => answers.shift()!);
    const { describe, latch, traces } = describer(HOSTED, { fetch });
    await expect(describe(picture, "image/png", takenAt)).rejects.toMatchObject({ reason: "http", details: { status: 429, error: "rate limited", maxBytes: 5 } });
    await expect(describe(picture, "image/png", takenAt)).rejects.toMatchObject({ message: "vision describe: http 502", details: { status: 502 } });
    await expect(describe(picture, "image/png", takenAt)).rejects.toMatchObject({ reason: "http", details: { status: 401, error: "customer token required" } });
    await expect(describe(picture, "image/png", takenAt)).rejects.toMatchObject({ reason: "latched", details: { status: 401 } });
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(traces[2][1]).toMatchObject({ latched: true, status: 401 });
    expect(latch.latched(HOSTED)).toBe(true);
    expect(latch.latched({ ...HOSTED, mode: "cloud" })).toBe(false);
    latch.reset();
    expect(await describe(picture, "image/png", takenAt)).toEqual({ text: "ok" });
  });

  test.each([
    ["no event id yet", { ...HOSTED, eventId: null }, "describe: unavailable"],
    ["a 2xx answer without a description", HOSTED, "vision describe: bad-response 200"],
  ])("hosted: %s", async (_, binding, message) => {
    const { describe } = describer(binding, { fetch: async () => new Response('{"text":"x"}') });
    await expect(describe(picture, "image/jpeg", takenAt)).rejects.toThrow(message);
  });

  test("company AI: the request object, then time-out after 95 s and a missing text", async () => {
    vi.useFakeTimers();
    const invoke = vi.fn<VisionOps["invoke"]>().mockResolvedValueOnce({ text: " A cup " }).mockReturnValueOnce(new Promise(() => undefined)).mockResolvedValueOnce({});
    const { describe } = describer({ mode: "cloud", server: null, key: null, eventId: null }, { invoke });
    expect(await describe(picture, "image/jpeg", takenAt)).toEqual({ text: " A cup " });
    expect(JSON.stringify(invoke.mock.calls[0][0])).toBe('{"imageBase64":"AQID","mime":"image/jpeg","langName":"English","name":"Weekly","transcriptTail":["YOU: hello"]}');
    const late = describe(picture, "image/jpeg", takenAt);
    const failed = expect(late).rejects.toThrow("describe: timeout");
    await vi.advanceTimersByTimeAsync(95_000);
    await failed;
    await expect(describe(picture, "image/jpeg", takenAt)).rejects.toThrow("describe: bad-response");
  });
});
