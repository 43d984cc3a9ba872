import { describe, expect, test, vi } from "vitest";
import { MemoryPlatform } from "../../platform/memory";
import { makeT } from "../../text/locale";
import { formatIndexSize, formatMeetingLength, isPlainMeetingId } from "./format";
import { createIndexClient, normaliseIndexError } from "./indexClient";
import { currentQuery, DEFAULT_FILTERS, filtersObject, hitLabel, localMidnight, snippetPieces } from "./query";
import { orderFiles, parseVisualLine, transcriptHeader } from "./page/visualLine";
import type { Passage } from "./types";

const t = makeT("en");

describe("index errors", () => {
  test.each([
    ["a bare text", "boom", { code: -32603, message: "internal" }],
    ["null", null, { code: -32603, message: "internal" }],
    ["no numeric code", { code: "1", message: "off" }, { code: -32603, message: "internal" }],
    ["an empty word", { code: -32010, message: "" }, { code: -32603, message: "internal" }],
    ["off", { code: -32010, message: "off" }, { code: -32010, message: "off" }],
    ["a folder reason", { code: -32002, message: "events_unreadable", data: { reason: "denied", path: "/x" } }, { code: -32002, message: "events_unreadable", reason: "denied" }],
    ["an unknown reason", { code: -32004, message: "busy", data: { reason: "busy" } }, { code: -32004, message: "busy" }],
    ["a deleted file", { code: -32011, message: "delete_failed", data: { file: "meetings.sqlite-wal", kind: "busy" } }, { code: -32011, message: "delete_failed", file: "meetings.sqlite-wal" }],
    ["a file with a slash", { code: -32011, message: "delete_failed", data: { file: "../meetings.sqlite" } }, { code: -32011, message: "delete_failed" }],
  ])("%s", (_, failure, expected) => {
    expect(normaliseIndexError(failure)).toEqual(expected);
  });

  test("the operations send their arguments and reject with the normalised error", async () => {
    const platform = new MemoryPlatform()
      .handle("index_list", () => ({ meetings: [], total: 0 }))
      .handle("index_meeting", () => {
        throw { code: -32003, message: "not_found", data: { id: "x" } };
      });
    const client = createIndexClient(platform);
    await client.list();
    await expect(client.meeting("x")).rejects.toEqual({ code: -32003, message: "not_found" });
    expect(platform.calls.map((c) => [c.command, c.args])).toEqual([
      ["index_list", { params: {} }],
      ["index_meeting", { params: { id: "x" } }],
    ]);
  });

  test("switch listeners hear the answer's value, and off after a delete failure", async () => {
    const platform = new MemoryPlatform().handle("index_settings_set", () => ({ enabled: false, bytes: null, folder: "/i" }));
    const client = createIndexClient(platform);
    const heard: boolean[] = [];
    const remove = client.onSwitch(() => remove()); // removing itself does not disturb the round
    client.onSwitch((on) => heard.push(on));
    await client.setEnabled(true);
    platform.handle("index_settings_set", () => {
      throw { code: -32011, message: "delete_failed", data: { file: "vectors.sqlite" } };
    });
    await expect(client.setEnabled(false)).rejects.toMatchObject({ file: "vectors.sqlite" });
    expect(heard).toEqual([false, false]);
  });

  test("progress events are checked", async () => {
    const platform = new MemoryPlatform();
    const seen: unknown[] = [];
    await createIndexClient(platform).onProgress((p) => seen.push(p));
    for (const payload of [{ done: 5, total: 3 }, { done: 2.5, total: 3 }, "3/4", { done: -1, total: 2 }, { done: 0, total: 0 }, { done: 3, total: 10, extra: 1 }]) {
      platform.fire("index:progress", payload);
    }
    expect(seen).toEqual([{ done: 0, total: 0 }, { done: 3, total: 10 }]);
  });
});

describe("formats", () => {
  test.each([
    [null, "—"],
    [29, "under 1 min"],
    [30, "1 min"],
    [3570, "1 h"],
    [5400, "1 h 30 min"],
    [7260, "2 h 1 min"],
  ])("%s s is %s", (seconds, text) => {
    expect(formatMeetingLength(seconds, t)).toBe(text);
  });

  test("index sizes step by thousands up to gigabytes", () => {
    expect(formatIndexSize(999, "en")).toBe("999 byte");
    expect(formatIndexSize(1_540_000, "en")).toBe("1.5 MB");
    expect(formatIndexSize(4_200_000_000_000, "en")).toBe("4,200 GB");
  });

  test.each([
    ["Budget review 2026-03-02 10-15", true],
    ["..", false],
    [".", false],
    ["", false],
    ["a/b", false],
    ["a\\b", false],
  ])("plain meeting id %j: %s", (id, plain) => {
    expect(isPlainMeetingId(id)).toBe(plain);
  });
});

describe("filters", () => {
  test.each([
    ["2026-04-31", undefined],
    ["2026-02-29", undefined],
    ["2026-5-02", undefined],
    ["02.05.2026", undefined],
  ])("%s is no date", (text, ms) => {
    expect(localMidnight(text)).toBe(ms);
  });

  test("a to-date is the next local midnight by the calendar, also over a summer-time change", () => {
    vi.stubEnv("TZ", "Europe/Oslo");
    try {
      // 29 March 2026 has 23 hours in Oslo: midnight to midnight is not 86,400,000 ms.
      const to = filtersObject({ ...DEFAULT_FILTERS, from: "2026-03-29", to: "2026-03-29" }, "")!;
      expect(new Date(to.to as number).getDate()).toBe(30);
      expect(new Date(to.to as number).getHours()).toBe(0);
      expect((to.to as number) - (to.from as number)).toBe(23 * 3_600_000);
      expect(filtersObject({ ...DEFAULT_FILTERS, to: "2026-05-02" }, "")).toEqual({ to: new Date(2026, 4, 3).getTime() });
    } finally {
      vi.unstubAllEnvs();
    }
  });

  test("each filter adds its keys; no filter sends no filters object", () => {
    expect(filtersObject(DEFAULT_FILTERS, "  ")).toBeUndefined();
    expect(filtersObject({ ...DEFAULT_FILTERS, from: "2026-04-31", length: "medium", photos: true, kind: "upload" }, " Ann ")).toEqual({
      min_length: 900,
      max_length: 3599,
      person: "Ann",
      has_photos: true,
      kind: "upload",
    });
    expect(filtersObject({ ...DEFAULT_FILTERS, length: "short", screenshots: true }, "")).toEqual({ max_length: 899, has_screenshots: true });
    expect(filtersObject({ ...DEFAULT_FILTERS, length: "long" }, "")).toEqual({ min_length: 3600 });
  });

  test("the current query: a list of 500 with sort and order only when not the defaults, or a search", () => {
    const inputs = { filters: DEFAULT_FILTERS, settledPerson: "", settledSearch: "", listSort: "date", listOrder: "desc", searchSort: "relevance" } as const;
    expect(currentQuery(inputs)).toEqual({ kind: "list", params: { limit: 500 } });
    expect(currentQuery({ ...inputs, listSort: "images", listOrder: "asc" })).toEqual({ kind: "list", params: { limit: 500, sort: "images", order: "asc" } });
    expect(currentQuery({ ...inputs, settledSearch: "budget", searchSort: "date", listSort: "length" })).toEqual({ kind: "search", params: { q: "budget", sort: "date" } });
  });
});

describe("passages", () => {
  test("snippet marks split the text; stray marks are dropped", () => {
    expect(snippetPieces("a\u0002b\u0003\u0003c")).toEqual([
      { text: "a", marked: false },
      { text: "b", marked: true },
      { text: "c", marked: false },
    ]);
    expect(snippetPieces("\u0002x\u0002y\u0003 <b>z</b>")).toEqual([
      { text: "xy", marked: true },
      { text: " <b>z</b>", marked: false },
    ]);
  });

  const passage = (p: Partial<Passage>): Passage => ({
    passage: 1, source: "transcript", file: "transcript.txt", lang: null, line_start: 4, line_end: 4, at: null, photo: null, visual_kind: null, fp: "1-2", snippet: "", ...p,
  });
  test.each([
    [{ source: "title", file: "" }, "Meeting details"],
    [{ at: "00:01:02" }, "Transcript, 00:01:02, line 4"],
    [{ source: "notes", line_end: 6 }, "Notes, lines 4–6"],
    [{ source: "translation", lang: "de", at: "00:00:09" }, "Translation · German, 00:00:09, line 4"],
    [{ source: "summary", lang: "nb" }, "Summary · Norwegian Bokmål"],
    [{ source: "visual", photo: "photo_02.png", visual_kind: "screenshot" }, "Screenshot photo_02.png"],
    [{ source: "visual", photo: "photo_01.jpg", visual_kind: "photo" }, "Photo photo_01.jpg"],
    [{ source: "visual" }, "Images, line 4"],
  ] as [Partial<Passage>, string][])("label of %j", (p, label) => {
    expect(hitLabel(passage(p), t, "en")).toBe(label);
  });
});

describe("image list lines", () => {
  test.each([
    ["[00:12:03] photo_01.jpg: A whiteboard ¶ Q3 budget ¶ handwritten, blurry", { time: "00:12:03", name: "photo_01.jpg", lead: "A whiteboard", texts: ["Q3 budget"], look: "handwritten, blurry" }],
    ["[00:12:03] photo_01.jpg: A whiteboard ¶ Q3 budget", { time: "00:12:03", name: "photo_01.jpg", lead: "A whiteboard", texts: ["Q3 budget"], look: null }],
    ["[00:00:01] photo_02.png: a ¶ b ¶ c ¶ d", { time: "00:00:01", name: "photo_02.png", lead: "a", texts: ["b", "c"], look: "d" }],
    ["[00:00:01] photo_03.png:", { time: "00:00:01", name: "photo_03.png", lead: null, texts: [], look: null }],
    ["photo_01.jpg: no time", { time: null, name: null, lead: "photo_01.jpg: no time", texts: [], look: null }],
  ])("%s", (line, parsed) => {
    expect(parseVisualLine(line)).toEqual(parsed);
  });

  test.each([
    [["# Meeting: Plan", "# Topic: Budget: Q3", "-".repeat(40), "[10:00:00] hi"], [{ name: "Meeting", value: "Plan" }, { name: "Topic", value: "Budget: Q3" }], 3],
    [["## Notes", "[10:00:00] hi"], [{ name: "", value: "Notes" }], 1],
    [["-".repeat(40), "[10:00:00] hi"], [], 0],
    [["[10:00:00] # not a header"], [], 0],
  ])("a transcript's header: %j", (lines, entries, count) => expect(transcriptHeader(lines)).toEqual({ entries, lines: count }));

  test("files go summary, transcript, notes, images, translations, then by name", () => {
    const files = ["translated_de.txt:translation", "visual.txt:visual", "notes.txt:notes", "summary_nb.txt:summary", "summary_en.txt:summary", "transcript.txt:transcript"].map((s) => {
      const [name, source] = s.split(":");
      return { name, source };
    });
    expect(orderFiles(files).map((f) => f.name)).toEqual(["summary_en.txt", "summary_nb.txt", "transcript.txt", "notes.txt", "visual.txt", "translated_de.txt"]);
  });
});
