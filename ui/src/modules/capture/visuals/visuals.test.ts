import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { HELD_RETRY_MS } from "../../../folder/held";
import { MemoryFiles } from "../../../platform/memory";
import { parseHotkeyAnswer } from "./hotkey";
import { parseScreenshotAnswer } from "./screenshot";
import type { Describer } from "./types";
import { VisualContext } from "./visualContext";

const FOLDER = "Zemly/events/sync_2026-03-05_090407";
const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2]);
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xd9]);

let files: MemoryFiles;
let traces: [string, Record<string, unknown> | undefined][];
let ids: number;

function context(describe?: Describer) {
  const visuals = new VisualContext({ files, newId: () => `id${++ids}` });
  visuals.describe = describe;
  visuals.trace = (type, data) => traces.push([type, data]);
  visuals.setMeeting(FOLDER);
  visuals.setLive(true);
  return visuals;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 5, 9, 10, 0));
  files = new MemoryFiles();
  traces = [];
  ids = 0;
});
afterEach(() => vi.useRealTimers());

describe("visual records", () => {
  test("pictures are numbered across kinds, refused types leave nothing, files and visual.txt follow", async () => {
    const visuals = context();
    expect(await visuals.addImage(JPEG, "image/jpeg", "camera")).toBe("id1");
    expect(await visuals.addImage(new Uint8Array([71, 73, 70]), "image/gif", "paste")).toBe(false);
    expect(await visuals.addImage(PNG, "image/png", "screen", "screenshot")).toBe("id2");
    expect(visuals.entries().map((e) => [e.file, e.status, e.failure, e.kind])).toEqual([
      ["photo_01.jpg", "failed", "unavailable", undefined],
      ["photo_02.png", "failed", "unavailable", "screenshot"],
    ]);
    await vi.advanceTimersByTimeAsync(499);
    expect(files.text(`${FOLDER}/visual.txt`)).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(files.files.get(`${FOLDER}/photo_01.jpg`)).toEqual(JPEG);
    expect(files.files.get(`${FOLDER}/photo_02.png`)).toEqual(PNG);
    expect([...files.files.keys()].filter((p) => p.endsWith(".tmp"))).toEqual([]);
    expect(files.text(`${FOLDER}/visual.txt`)).toBe(
      "[09:10:00] photo_01.jpg: (no description — unavailable)\n[09:10:00] photo_02.png: (no description — unavailable)\n",
    );
    expect(traces[0]).toEqual(["visual", { at: "added", file: "photo_01.jpg", source: "camera", bytes: 4 }]);
  });

  test("the hundredth picture is photo_100; a new meeting numbers from 1 again; nothing is taken while not live", async () => {
    const visuals = context();
    for (let i = 0; i < 100; i++) await visuals.addImage(JPEG, "image/jpeg", "file");
    expect(visuals.entries().at(-1)!.file).toBe("photo_100.jpg");
    visuals.setMeeting("Zemly/events/next");
    expect(visuals.entries()).toEqual([]);
    expect(await visuals.addImage(PNG, "image/png", "paste")).toBe("id101");
    expect(visuals.entries()[0].file).toBe("photo_01.png");
    visuals.setLive(false);
    expect(await visuals.addImage(PNG, "image/png", "paste")).toBe(false);
  });

  test.each([
    ["screenshot", " Menu \r\n\n  File  \rEdit", { status: "described", text: "Menu\nFile\nEdit", model: "m1" }],
    [undefined, "A desk\n\n  with a cup ", { status: "described", text: "A desk with a cup", model: "m1" }],
    [undefined, " \n\t ", { status: "failed", failure: "failed" }],
  ] as const)("a %s description %j is cleaned", async (kind, raw, expected) => {
    const visuals = context(async () => ({ text: raw, model: "m1" }));
    await visuals.addImage(PNG, "image/png", "screen", kind);
    await vi.advanceTimersByTimeAsync(0);
    expect(visuals.entries()[0]).toMatchObject(expected);
  });

  test("a failing describer marks the record failed; settle waits 15 s at most for one that never ends", async () => {
    const describe = vi.fn<Describer>().mockRejectedValueOnce(new Error("no")).mockReturnValueOnce(new Promise(() => undefined));
    const visuals = context(describe);
    await visuals.addImage(JPEG, "image/jpeg", "camera");
    await visuals.addImage(JPEG, "image/jpeg", "camera");
    let settled: readonly unknown[] | undefined;
    void visuals.settle().then((list) => (settled = list));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(settled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled!.map((e) => (e as { status: string }).status)).toEqual(["failed", "pending"]);
    expect(files.text(`${FOLDER}/visual.txt`)).toContain("photo_02.jpg: (description pending)");
    expect(traces).toContainEqual(["visual", { at: "failed", file: "photo_01.jpg", reason: "error" }]);
  });

  test("a picture the disk does not take waits, with what comes after it; nothing on disk names it until it is there", async () => {
    const full = "fs: /home/u/Documents/Zemly/events/x/photo_02.jpg.tmp: No space left on device";
    const visuals = context();
    await visuals.addImage(JPEG, "image/jpeg", "file");
    await visuals.flush();
    expect(files.text(`${FOLDER}/visual.txt`)).toBe("[09:10:00] photo_01.jpg: (no description — unavailable)\n");

    // Tried at once with each new write, and then every HELD_RETRY_MS.
    files.fail("writeFile", /photo_02\.jpg\.tmp$/, { times: 4, error: full });
    await visuals.addImage(PNG, "image/jpeg", "screen", "screenshot");
    await visuals.addImage(PNG, "image/png", "paste");
    await visuals.flush();
    expect(visuals.entries()).toHaveLength(3);
    expect(visuals.saved()).toEqual({
      entries: [visuals.entries()[0]],
      held: ["photo_02.jpg", "photo_03.png", "visual.txt"].map((file) => ({ file, path: undefined, failed: true, trouble: "full" })),
    });
    expect([...files.files.keys()].filter((path) => path.includes("photo_0"))).toEqual([`${FOLDER}/photo_01.jpg`]);
    expect(files.text(`${FOLDER}/visual.txt`)).toBe("[09:10:00] photo_01.jpg: (no description — unavailable)\n");
    // The window shows a held picture from what it holds.
    expect(await visuals.readImage("photo_02.jpg")).toEqual(PNG);

    let written = false;
    void visuals.whenWritten().then(() => (written = true));
    await vi.advanceTimersByTimeAsync(HELD_RETRY_MS);
    expect(visuals.saved().held.map((held) => held.file)).toEqual(["photo_02.jpg", "photo_03.png", "visual.txt"]);
    expect(written).toBe(false);
    await vi.advanceTimersByTimeAsync(HELD_RETRY_MS);
    expect(written).toBe(true);
    expect(visuals.saved()).toEqual({ entries: visuals.entries(), held: [] });
    expect(files.files.get(`${FOLDER}/photo_02.jpg`)).toEqual(PNG);
    expect(files.files.get(`${FOLDER}/photo_03.png`)).toEqual(PNG);
    expect(files.text(`${FOLDER}/visual.txt`)!.split("\n")).toHaveLength(4);
    expect(traces.filter(([type]) => type === "save")).toEqual([["save", { what: "photo", at: "error", stage: "write" }]]);
  });

  test("a first picture is not held when the meeting's folder is made by another writer just as it is written", async () => {
    const visuals = context();
    // The picture's write finds no folder; the meeting's notes make it at that moment.
    files.fail(
      "writeFile",
      (path) => {
        if (!path.startsWith(`${FOLDER}/photo_01`) || files.dirs.has(FOLDER)) return false;
        void files.mkdir(FOLDER, { recursive: true });
        return true;
      },
      { error: `memory fs: ${FOLDER}/photo_01.png.tmp: No such file or directory` },
    );
    await visuals.addImage(PNG, "image/png", "paste");
    await vi.advanceTimersByTimeAsync(0);
    expect(visuals.saved().held).toEqual([]);
    expect(files.files.get(`${FOLDER}/photo_01.png`)).toEqual(PNG);
  });

  test("held pictures of a meeting are written after the next one starts; Clear throws them away", async () => {
    files.fail("writeFile", /photo_01\.png\.tmp$/, { times: 2 });
    const visuals = context();
    await visuals.addImage(PNG, "image/png", "paste");
    visuals.setLive(false);
    visuals.setMeeting("Zemly/events/next");
    visuals.setLive(true);
    expect(visuals.saved()).toEqual({ entries: [], held: [] });
    await vi.advanceTimersByTimeAsync(HELD_RETRY_MS);
    expect(files.files.get(`${FOLDER}/photo_01.png`)).toEqual(PNG);
    expect(files.text(`${FOLDER}/visual.txt`)).toBe("[09:10:00] photo_01.png: (no description — unavailable)\n");

    // Failing in a folder not made yet, and again once it is made.
    files.fail("writeFile", /photo_01\.png\.tmp$/, { times: 2 });
    await visuals.addImage(PNG, "image/png", "paste");
    await vi.advanceTimersByTimeAsync(0);
    expect(visuals.saved().held.map((held) => [held.file, held.trouble])).toEqual([["photo_01.png", "unwritable"]]);
    visuals.drop();
    expect(visuals.saved().held).toEqual([]);
    await visuals.whenWritten();
    await vi.advanceTimersByTimeAsync(HELD_RETRY_MS);
    expect(files.files.get("Zemly/events/next/photo_01.png")).toBeUndefined();
  });

  test("a description that ends after the list was emptied changes nothing; readImage answers only the meeting's files", async () => {
    let finish!: (d: { text: string }) => void;
    const visuals = context(() => new Promise((done) => (finish = done)));
    await visuals.addImage(PNG, "image/png", "paste");
    await visuals.flush();
    expect(await visuals.readImage("photo_01.png")).toEqual(PNG);
    expect(await visuals.readImage("../../secret")).toBeUndefined();
    visuals.setMeeting(undefined);
    finish({ text: "late" });
    await vi.advanceTimersByTimeAsync(0);
    expect(visuals.entries()).toEqual([]);
  });
});

describe("native answers are read strictly", () => {
  const rgba = (width: number, height: number, extra = 0) => {
    const bytes = new Uint8Array(12 + width * height * 4 + extra);
    bytes.set([82, 71, 66, 65]);
    new DataView(bytes.buffer).setUint32(4, width, true);
    new DataView(bytes.buffer).setUint32(8, height, true);
    return bytes;
  };
  test.each([
    ["a PNG", PNG, "png"],
    ["RGBA 2×1", rgba(2, 1), "rgba"],
    ["RGBA with a width of 0", rgba(0, 1), "unreadable"],
    ["RGBA one byte long", rgba(2, 1, 1), "unreadable"],
    ["RGBA claiming 65536×65536 in 12 bytes", (() => { const b = rgba(0, 0); new DataView(b.buffer).setUint32(4, 65536, true); new DataView(b.buffer).setUint32(8, 65536, true); return b; })(), "unreadable"],
    ["a JPEG", JPEG, "unreadable"],
    ["{outcome: cancelled}", { outcome: "cancelled" }, "outcome"],
    ["{outcome: noImage}", { outcome: "noImage" }, "outcome"],
    ["an outcome with a second key", { outcome: "denied", extra: 1 }, "unreadable"],
    ["an unknown outcome", { outcome: "later" }, "unreadable"],
    ["text", "cancelled", "unreadable"],
  ])("screenshot answer: %s", (_, answer, kind) => expect(parseScreenshotAnswer(answer).kind).toBe(kind));

  test.each([
    [{ state: "registered", key: "⇧⌘2" }, { state: "registered", key: "⇧⌘2" }],
    [{ state: "refused", key: "Shift+Super+2" }, { state: "refused", key: "Shift+Super+2" }],
    [{ state: "unsupported" }, { state: "unsupported" }],
    [{ state: "registered", key: "" }, undefined],
    [{ state: "registered", key: "x", extra: true }, undefined],
    [{ state: "unsupported", key: "x" }, undefined],
    [{ state: "registered" }, undefined],
    [null, undefined],
  ])("hot-key answer %j", (answer, read) => expect(parseHotkeyAnswer(answer)).toEqual(read));
});
