import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MemoryFiles } from "../../../platform/memory";
import { thumbnailSize, type ThumbnailAnswer } from "./downscale";
import { readPicture } from "./previews";
import { SHRINK_LIMIT_MS, ShrinkQueue } from "./shrinkQueue";

test.each([
  [4000, 3000, { width: 299, height: 224 }],
  [1920, 1080, { width: 336, height: 189 }],
  [300, 200, null],
  [336, 224, null],
  [10_000, 10, { width: 336, height: 1 }],
])("%i × %i is drawn at %j", (width, height, size) => {
  expect(thumbnailSize(width, height)).toEqual(size);
});

test("only photo_<digits>.jpg or .png inside a plain meeting folder is read", async () => {
  const files = new MemoryFiles();
  await files.mkdir("Zemly/events/m", { recursive: true });
  await files.writeFile("Zemly/events/m/photo_12.png", new Uint8Array([1]));
  await files.writeFile("Zemly/events/m/photo_12.JPG", new Uint8Array([2]));
  expect(await readPicture(files, "m", "photo_12.png")).toEqual(new Uint8Array([1]));
  for (const [id, name] of [["m", "photo_12.JPG"], ["m", "photo_.jpg"], ["m", "shot_1.png"], ["..", "photo_1.png"], ["m", "../photo_1.png"]]) {
    expect(await readPicture(files, id, name)).toBeNull();
  }
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  expect(await readPicture(files, "m", "photo_99.jpg")).toBeNull(); // a failed read
  expect(warn).toHaveBeenCalledWith("meetings: picture read failed");
  warn.mockRestore();
});

describe("ShrinkQueue", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  const bytes = new Uint8Array([1, 2, 3]);
  const later = <T,>(ms: number, value: T) => () => new Promise<T>((done) => setTimeout(() => done(value), ms));

  test("one picture at a time, in order, each answered once", async () => {
    const downscale = vi.fn(async (blob: Blob) => ({ blob, size: { width: 1, height: 1 } }));
    const queue = new ShrinkQueue(downscale);
    const answers: (string | null)[] = [];
    const reads: string[] = [];
    const read = (name: string, value: Uint8Array | null) => () => {
      reads.push(name);
      return later(100, value)();
    };
    queue.add(read("a", bytes), "image/png", (a) => answers.push(a && `a:${a.blob.type}`));
    queue.add(read("b", null), "image/jpeg", (a) => answers.push(a && "b"));
    queue.add(() => Promise.reject(new Error("gone")), "image/jpeg", (a) => answers.push(a && "c"));
    expect(reads).toEqual(["a"]);
    expect(queue.pending).toBe(3);
    await vi.advanceTimersByTimeAsync(100);
    expect(reads).toEqual(["a", "b"]);
    await vi.advanceTimersByTimeAsync(200);
    expect(answers).toEqual(["a:image/png", null, null]);
    expect(queue.pending).toBe(0);
    expect(downscale).toHaveBeenCalledTimes(1);
  });

  test("a read that takes 12 s frees the queue after 10 s and is then answered unchanged without a size", async () => {
    const downscale = vi.fn();
    const queue = new ShrinkQueue(downscale);
    const answers: (ThumbnailAnswer | null)[] = [];
    queue.add(later(12_000, bytes), "image/jpeg", (a) => answers.push(a));
    let secondRead = false;
    queue.add(() => ((secondRead = true), new Promise(() => {})), "image/jpeg", () => {});
    await vi.advanceTimersByTimeAsync(SHRINK_LIMIT_MS);
    expect(secondRead).toBe(true);
    expect(answers).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(answers).toHaveLength(1);
    expect(answers[0]!.size).toBeNull();
    expect(new Uint8Array(await answers[0]!.blob.arrayBuffer())).toEqual(bytes);
    expect(downscale).not.toHaveBeenCalled();
  });

  test("a decode that takes 12 s is stopped at 10 s and the item answered with its blob", async () => {
    let signal: AbortSignal | undefined;
    const queue = new ShrinkQueue((_blob, stop) => {
      signal = stop;
      return new Promise((done) => setTimeout(() => done({ blob: new Blob(["small"]), size: { width: 9, height: 9 } }), 12_000));
    });
    const answers: (ThumbnailAnswer | null)[] = [];
    queue.add(async () => bytes, "image/png", (a) => answers.push(a));
    await vi.advanceTimersByTimeAsync(SHRINK_LIMIT_MS);
    expect(signal!.aborted).toBe(true);
    expect(answers.map((a) => a && [a.blob.type, a.size])).toEqual([["image/png", null]]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(answers).toHaveLength(1);
  });

  test("dropping works only while an item waits", async () => {
    const queue = new ShrinkQueue(async (blob) => ({ blob, size: null }));
    const answers: string[] = [];
    const dropFirst = queue.add(later(50, bytes), "image/png", () => answers.push("first"));
    const dropSecond = queue.add(later(50, bytes), "image/png", () => answers.push("second"));
    dropFirst(); // running already
    dropSecond();
    expect(queue.pending).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(answers).toEqual(["first"]);
  });
});
