import { describe, expect, onTestFinished, test, vi } from "vitest";
import type { DirEntry } from "../platform/platform";
import { MemoryFiles } from "../platform/memory";
import { saveUploadAudio, saveUploadResult, writeUploadMeeting, writeWhole } from "./files";
import { completeCutMeetings, completedMeetingEnd, QUIET_BEFORE_COMPLETING_MS, unendedMeeting } from "./meetingEnd";
import { serializeMeetingJson } from "./meetingJson";
import { recordingEnd, recordingMarks } from "./recordings";
import { formatDuration, meetingFolderName, meetingSlug, photoFileName, SLUG_MAX_BYTES, pickImageFile, summaryFileName, translatedFileName, uploadAudioName, uploadTitle } from "./names";
import { notesText, parseTimedLines, timedLine, transcriptHeader, translatedLine } from "./timed";
import { visualEntries, visualText, type VisualImage } from "./visual";

const at = (h: number, m: number, s: number) => new Date(2026, 2, 5, h, m, s, 123);

describe("names", () => {
  test.each([
    ["Weekly sync", "weekly-sync"],
    ["Q3 Review: Budget!", "q3-review-budget"],
    ["  Møte med Åse ", "mote-med-ase"],
    ["Møte om økonomi", "mote-om-okonomi"],
    ["Café Æsir, Straße", "cafe-aesir-strasse"],
    ["Łódź İstanbul Ｑ３", "lodz-istanbul-q3"],
    ["季度规划会议", "zemly-feed"],
    ["Plan 季度 2026", "plan-2026"],
    ["!!!", "zemly-feed"],
    ["—", "zemly-feed"],
    ["capture", "capture"],
  ])("slug of %j is %s", (title, slug) => expect(meetingSlug(title)).toBe(slug));

  test.each([
    ["cut at the last word that fits", `${"word ".repeat(60)}end`, `${"word-".repeat(15)}word`],
    ["a word boundary right at the cap", `${"abcd ".repeat(16)}rest`, `${"abcd-".repeat(15)}abcd`],
    ["one long word cut between letters", "x".repeat(300), "x".repeat(SLUG_MAX_BYTES)],
    ["no dash left at the cut", `${"a".repeat(79)} ${"b".repeat(60)}`, "a".repeat(79)],
    ["accents taken off before the cut", "é".repeat(300), "e".repeat(SLUG_MAX_BYTES)],
  ])("a long title's slug is capped: %s", (_, title, slug) => {
    expect(meetingSlug(title)).toBe(slug);
    expect(new TextEncoder().encode(meetingSlug(title)).length).toBeLessThanOrEqual(SLUG_MAX_BYTES);
  });

  test("folder names use local time, zero-padded, and name a second copy after the slug", () => {
    expect(meetingFolderName("Weekly sync", at(9, 4, 7))).toBe("weekly-sync_2026-03-05_090407");
    expect(meetingFolderName("x", new Date(987, 0, 2, 3, 4, 5))).toBe("x_0987-01-02_030405");
    const long = meetingFolderName("x".repeat(300), at(9, 4, 7), 12);
    expect(long).toBe(`${"x".repeat(SLUG_MAX_BYTES)}-12_2026-03-05_090407`);
    expect(`${long}.jsonl`.length).toBeLessThan(143);
  });

  test.each([
    [[7, "png"], "photo_07.png"],
    [[100, "jpg"], "photo_100.jpg"],
    [[123, "jpg"], "photo_123.jpg"],
  ] as const)("photoFileName %j", ([n, ext], name) => expect(photoFileName(n, ext)).toBe(name));

  test("language file names are lower-cased", () => {
    expect([summaryFileName("NO"), translatedFileName("en")]).toEqual(["summary_no.txt", "translated_en.txt"]);
  });

  test.each([
    ["Board.M4A", "audio_source.m4a", "Board"],
    ["Call.WAV", "audio_source.wav", "Call"],
    ["recording", "audio_source", "recording"],
    ["a.b.mp3", "audio_source.mp3", "a.b"],
    ["trailing.", "audio_source", "trailing."],
    ["Talk.FLAC", "audio_source.flac", "Talk"],
    ["clip.3GP", "audio_source.3gp", "clip"],
    ["take.mp3 (1)", "audio_source", "take"],
    ["voix.mp3é", "audio_source", "voix"],
  ])("upload %s is stored as %s, titled %s", (file, audio, title) => {
    expect(uploadAudioName(file)).toBe(audio);
    expect(uploadTitle(file)).toBe(title);
  });

  test.each([
    [7, "0:07"], [750, "12:30"], [3723, "1:02:03"], [-5, "0:00"], [59.9, "0:59"],
  ])("formatDuration(%d) = %s", (s, text) => expect(formatDuration(s)).toBe(text));

  test("pickImageFile takes the first supported type, else says unsupported for other images", () => {
    const gif = { type: "image/gif" }, png = { type: "image/png" }, txt = { type: "text/plain" };
    expect(pickImageFile([txt, gif, png])).toBe(png);
    expect(pickImageFile([txt, gif])).toBe("unsupported");
    expect(pickImageFile([txt])).toBeUndefined();
  });
});

describe("timed lines", () => {
  test("a line is time, upper-case label, trimmed text", () => {
    expect(timedLine("  Shall we start? ", at(9, 4, 12), "them")).toBe("[09:04:12] THEM: Shall we start?\n");
    expect(translatedLine("Skal vi begynne?", at(9, 4, 15), [12, 13])).toBe("[09:04:15] [src 12,13] Skal vi begynne?\n");
    expect(translatedLine("Ja", at(9, 4, 15), [])).toBe("[09:04:15] Ja\n");
  });

  test("a two-line notes block round-trips as one entry", () => {
    const text = notesText([{ at: at(10, 0, 0), text: "first\nsecond" }, { at: at(10, 1, 0), text: "  " }]);
    expect(text).toBe("[10:00:00] first\nsecond\n");
    const entries = parseTimedLines(text, new Date(2026, 2, 5));
    expect(entries).toEqual([{ at: new Date(2026, 2, 5, 10, 0, 0), text: "first\nsecond" }]);
  });

  test("only a bracketed time followed by a blank starts an entry; \\r is not a line end", () => {
    const text = "stray\n[10:00:00] a\n[10:00:01]\n[10:00:02] b\r\n[10:00:03] \n[10:00:04] x\u2028y\n";
    expect(parseTimedLines(text, new Date(2026, 2, 5)).map((e) => e.text)).toEqual(["a\n[10:00:01]\n[10:00:02] b\r", "", "x\u2028y"]);
  });

  test.each([
    [{ name: "", participants: "", topic: "", references: "" }, ""],
    [{ name: "", participants: "", topic: " Budget ", references: "" }, `# Topic: Budget\n${"-".repeat(40)}\n`],
    [
      { name: "Sync", participants: "Ann, Bo", topic: "", references: "a\n  b\nc" },
      `# Meeting: Sync\n# Participants: Ann, Bo\n# References: a, b, c\n${"-".repeat(40)}\n`,
    ],
  ])("transcript header %#", (details, header) => expect(transcriptHeader(details)).toBe(header));
});

describe("meeting.json", () => {
  test("keys in order, blanks left out, false and 0 kept, two-space indentation", () => {
    const text = serializeMeetingJson({
      calendarEvent: { provider: "google", id: "e1" },
      micMutedSeconds: 0,
      name: "  Weekly \"sync\" ",
      participants: "  ",
      references: "a\nb",
      startedAt: "2026-03-05T08:04:07.123Z",
      dual: false,
      yourLang: "no",
      theirLang: "",
      durationSeconds: 0,
      visuals: [],
      appVersion: "0.1.0",
    });
    expect(text).toBe(
      [
        "{",
        '  "schemaVersion": 2,',
        '  "name": "Weekly \\"sync\\"",',
        '  "references": "a\\nb",',
        '  "startedAt": "2026-03-05T08:04:07.123Z",',
        '  "dual": false,',
        '  "yourLang": "no",',
        '  "durationSeconds": 0,',
        '  "micMutedSeconds": 0,',
        '  "appVersion": "0.1.0",',
        '  "calendarEvent": {',
        '    "provider": "google",',
        '    "id": "e1"',
        "  },",
        '  "recordedBy": "zemly-kest"',
        "}",
        "",
      ].join("\n"),
    );
  });

  test("visuals: optional keys only where they apply; visual.txt describes each image", () => {
    const images: VisualImage[] = [
      { file: "photo_01.jpg", takenAt: at(10, 0, 5), source: "camera", status: "failed", kind: "photo", failure: "failed", model: "m" },
      { file: "photo_02.png", takenAt: at(10, 0, 6), source: "screen", status: "described", kind: "screenshot", model: "m1", description: " Menu \r\n\n  File  \n" },
      { file: "photo_03.jpg", takenAt: at(10, 0, 7), source: "paste", status: "described", kind: "photo", description: "A desk \n\n with  a cup" },
      { file: "photo_04.jpg", takenAt: at(10, 0, 8), source: "file", status: "pending", kind: "photo" },
    ];
    expect(visualEntries(images).map((v) => Object.keys(v).join(","))).toEqual([
      "file,takenAt,source,status,failure",
      "file,takenAt,source,status,kind,model",
      "file,takenAt,source,status",
      "file,takenAt,source,status",
    ]);
    expect(visualText(images)).toBe(
      "[10:00:05] photo_01.jpg: (no description — failed)\n" +
        "[10:00:06] photo_02.png: Menu ¶ File\n" +
        "[10:00:07] photo_03.jpg: A desk with  a cup\n" +
        "[10:00:08] photo_04.jpg: (description pending)\n",
    );
  });
});

describe("writers", () => {
  test("a whole-file write goes through <name>.tmp and a rename; a failed rename keeps the old content", async () => {
    const files = new MemoryFiles();
    await files.mkdir("Zemly/events/m", { recursive: true });
    await writeWhole(files, "Zemly/events/m/meeting.json", "old");
    files.fail("rename", "Zemly/events/m/meeting.json.tmp");
    await expect(writeWhole(files, "Zemly/events/m/meeting.json", "new")).rejects.toThrow();
    expect(files.text("Zemly/events/m/meeting.json")).toBe("old");
  });

  test("an uploaded meeting gets its audio, meeting.json, notes and transcript", async () => {
    const files = new MemoryFiles();
    const folder = "board_2026-03-05_100000";
    await saveUploadAudio(files, folder, { name: "Board.M4A", bytes: new Uint8Array([1, 2, 3]) });
    const details = { title: " ", participants: "Ann", topic: "", notes: "check the numbers", startedAt: "2026-03-05T09:00:00.000Z" };
    await writeUploadMeeting(files, `Zemly/events/${folder}`, details, "Board", at(10, 0, 0));
    await saveUploadResult(files, folder, "Hello.\r\nNo line end");
    const path = (name: string) => `Zemly/events/${folder}/${name}`;
    expect([...files.files.keys()].sort()).toEqual(["audio_source.m4a", "meeting.json", "notes.txt", "transcript.txt"].map(path));
    expect(JSON.parse(files.text(path("meeting.json"))!)).toEqual({
      schemaVersion: 2, name: "Board", participants: "Ann", startedAt: "2026-03-05T09:00:00.000Z", source: "file-upload", recordedBy: "zemly-kest",
    });
    expect(files.text(path("notes.txt"))).toBe("[10:00:00] check the numbers\n");
    expect(files.text(path("transcript.txt"))).toBe("Hello.\r\nNo line end");
  });
});

describe("a meeting cut off before its end", () => {
  const startedAt = "2026-03-05T09:04:07.123Z";
  const start = Date.parse(startedAt);
  const written = (fields: Record<string, unknown> = {}) => serializeMeetingJson({ name: "Weekly sync", startedAt, dual: true, yourLang: "no", theirLang: "en", appVersion: "0.1.0", ...fields });
  const file = (name: string, afterStart?: number): DirEntry => ({ name, isDirectory: false, isFile: true, ...(afterStart === undefined ? {} : { modifiedAt: start + afterStart }) });
  const folder = [file("meeting.json", 600), file("audio_you.mp3", 95_400), file("transcript.txt", 90_000), file("storage-sync.json", 3_600_000), file("storage-sync.journal", 3_500_000), file("zemly-account.json", 7_200_000), { name: "sub", isDirectory: true, isFile: false, modifiedAt: start + 9_000_000 }];
  const later = start + 86_400_000;

  test("its end is the last write of one of its own files; the rest of meeting.json stays as it was", () => {
    const record = unendedMeeting(written(), later)!;
    expect(completedMeetingEnd(record, folder)).toBe(written({ endedAt: "2026-03-05T09:05:42.523Z", durationSeconds: 95 }));
  });

  test.each([
    ["an end already", written({ endedAt: "2026-03-05T10:00:00.000Z", durationSeconds: 3353 }), later],
    ["a length already", JSON.stringify({ recordedBy: "zemly-kest", startedAt, durationSeconds: 60 }), later],
    ["an uploaded file", written({ source: "file-upload" }), later],
    ["another program's meeting", written().replace('"zemly-kest"', '"other"'), later],
    ["a key this application does not write", written().replace('"name"', '"color": "red",\n  "name"'), later],
    ["another layout", JSON.stringify(JSON.parse(written())), later],
    ["no start time", written({ startedAt: "" }), later],
    ["a meeting of this run", written(), start],
    ["no JSON", "{", later],
    ["not an object", "[]", later],
  ])("is left alone with %s", (_, text, startedBefore) => expect(unendedMeeting(text, startedBefore)).toBeUndefined());

  // A file's time also moves when writes to it are tried and fail (the user quit while they waited
  // for the disk): the recording's stop, as the trace tells it, is the end when the trace knows it.
  const mark = (afterStart: number, at: string, target = "audio_you.mp3") => JSON.stringify({ t: new Date(start + afterStart).toISOString(), type: "recording", data: { at, target } });
  test.each([
    ["every recording stopped", [mark(1_000, "start"), mark(1_200, "start", "audio_them.mp3"), mark(32_000, "stop"), mark(32_400, "stop", "audio_them.mp3")], start + 32_400],
    ["a recording started again and stopped", [mark(1_000, "start"), mark(9_000, "stop"), mark(9_500, "start"), mark(40_000, "stop")], start + 40_000],
    ["one still recording as the trace ends", [mark(1_000, "start"), mark(1_200, "start", "audio_them.mp3"), mark(32_000, "stop")], undefined],
    ["no recording", [JSON.stringify({ t: startedAt, type: "session", data: {} })], undefined],
    ["lines that are no recording's", ["{", mark(1_000, "start"), JSON.stringify({ t: "x", type: "recording", data: { at: "stop", target: "a" } }), mark(2_000, "error"), mark(5_000, "stop")], start + 5_000],
  ])("the recording's end with %s", (_, lines, end) => expect(recordingEnd(recordingMarks(lines.join("\n")))).toBe(end));

  test.each([
    ["the recording's stop, not a later file time", start + 32_000, "2026-03-05T09:04:39.123Z", 32],
    ["the files' times, for a stop before the start", start - 1, "2026-03-05T09:05:42.523Z", 95],
  ])("its end is %s", (_, recordedEnd, endedAt, durationSeconds) => {
    expect(completedMeetingEnd(unendedMeeting(written(), later)!, folder, recordedEnd)).toBe(written({ endedAt, durationSeconds }));
  });

  test.each([
    ["a folder imported from a link", [...folder, file("import.json", 1_000)]],
    ["no file written since its start", [file("meeting.json", -5_000), file("notes.txt")]],
  ])("is left alone for %s", (_, entries) => expect(completedMeetingEnd(unendedMeeting(written(), later)!, entries)).toBeUndefined());

  test("the sweep completes only meeting.json of each folder cut off, through a whole-file write: its end is the recording's stop, else the end of the page that ran it, else its files' last write", async () => {
    const files = new MemoryFiles();
    const put = async (path: string, text: string, at: number) => {
      vi.setSystemTime(at);
      await files.mkdir(path.slice(0, path.lastIndexOf("/")), { recursive: true });
      await files.writeTextFile(path, text);
    };
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      await put("Zemly/events/cut/meeting.json", written(), start + 600);
      await put("Zemly/events/cut/notes.txt", "[09:05:00] Budget\n", start + 53_000);
      // Its page died 27 s after its recording last reached the disk (held up after the machine stood still).
      await put("Zemly/events/killed/meeting.json", written(), start + 600);
      await put("Zemly/logs/killed.jsonl", mark(1_000, "start"), start + 1_000);
      await put("Zemly/events/killed/audio_you.mp3", "", start + 20_000);
      await put("Zemly/events/stopped/meeting.json", written(), start + 600);
      await put("Zemly/logs/stopped.jsonl", [mark(1_000, "start"), mark(32_000, "stop")].join("\n"), start + 32_000);
      await put("Zemly/events/stopped/audio_you.mp3", "", start + 126_000);
      await put("Zemly/events/ended/meeting.json", written({ endedAt: "2026-03-05T10:00:00.000Z", durationSeconds: 3353 }), start + 3_353_000);
      await put("Zemly/events/unreadable/meeting.json", written(), start + 600);
      await put("Zemly/events/stray.txt", "", start);
      files.fail("readTextFile", "Zemly/events/unreadable/meeting.json");
      const before = new Map(files.files);
      const completed = ["Zemly/events/cut/meeting.json", "Zemly/events/killed/meeting.json", "Zemly/events/stopped/meeting.json"];
      const pageEnded = async (folder: string) => ({ killed: start + 47_000, stopped: start + 130_000 })[folder as "killed" | "stopped"];
      expect(await completeCutMeetings(files, { startedBefore: later, now: later, ranHere: new Set(), pageEnded })).toEqual({ completed: ["cut", "killed", "stopped"], recent: [] });
      expect(completed.map((path) => files.text(path))).toEqual([
        written({ endedAt: "2026-03-05T09:05:00.123Z", durationSeconds: 53 }),
        written({ endedAt: "2026-03-05T09:04:54.123Z", durationSeconds: 47 }),
        written({ endedAt: "2026-03-05T09:04:39.123Z", durationSeconds: 32 }),
      ]);
      expect([...files.files.keys()].sort()).toEqual([...before.keys()].sort());
      for (const [path, bytes] of before) if (!completed.includes(path)) expect(files.files.get(path), path).toEqual(bytes);
    } finally {
      vi.useRealTimers();
    }
  });

  test.each([
    ["the meeting went on in the folder made again under its own name: the renamed part is left unended", true, []],
    ["no folder made again (renamed after Zemly died during it): the meeting is completed", false, ["Budget talk"]],
  ])("a meeting folder renamed, %s", async (_, remade, completed) => {
    const files = new MemoryFiles();
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(start + 600);
    onTestFinished(() => {
      vi.useRealTimers();
    });
    await files.mkdir("Zemly/events/Budget talk", { recursive: true });
    await files.writeTextFile("Zemly/events/Budget talk/meeting.json", written());
    await files.writeTextFile("Zemly/events/Budget talk/audio_you.mp3", "");
    if (remade) {
      const own = `Zemly/events/${meetingFolderName("Weekly sync", new Date(start))}`;
      await files.mkdir(own, { recursive: true });
      await files.writeTextFile(`${own}/meeting.json`, written({ endedAt: "2026-03-05T10:00:00.000Z", durationSeconds: 3353 }));
    }
    expect(await completeCutMeetings(files, { startedBefore: later, now: later, ranHere: new Set() })).toEqual({ completed, recent: [] });
  });

  // Another Zemly may still be writing it (the same Documents, synced): a meeting that did not run
  // here is completed only once none of its own files has changed for QUIET_BEFORE_COMPLETING_MS;
  // one that ran here (its page or the program died) at once.
  test("a meeting whose files changed lately is left alone until they have been quiet, unless it ran here", async () => {
    const files = new MemoryFiles();
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const grown = start + 3_000_000;
      for (const folder of ["running", "ran-here"]) {
        vi.setSystemTime(start + 600);
        await files.mkdir(`Zemly/events/${folder}`, { recursive: true });
        await files.writeTextFile(`Zemly/events/${folder}/meeting.json`, written());
        vi.setSystemTime(grown);
        await files.writeTextFile(`Zemly/events/${folder}/transcript.txt`, "[09:54:07] THEM: still talking\n");
      }
      const bounds = { startedBefore: grown - 1_000, ranHere: new Set(["ran-here"]) };
      expect(await completeCutMeetings(files, { ...bounds, now: grown + 1_000 })).toEqual({ completed: ["ran-here"], recent: ["running"] });
      const running = { ...bounds, only: new Set(["running"]) };
      expect(await completeCutMeetings(files, { ...running, now: grown + QUIET_BEFORE_COMPLETING_MS - 1 })).toEqual({ completed: [], recent: ["running"] });
      expect(await completeCutMeetings(files, { ...running, now: grown + QUIET_BEFORE_COMPLETING_MS })).toEqual({ completed: ["running"], recent: [] });
      for (const folder of ["running", "ran-here"]) expect(JSON.parse(files.text(`Zemly/events/${folder}/meeting.json`)!).endedAt).toBe(new Date(grown).toISOString());
      // One that another running Zemly holds is that one's, whatever the notes say: left, however quiet.
      await files.mkdir("Zemly/events/held", { recursive: true });
      await files.writeTextFile("Zemly/events/held/meeting.json", written());
      const held = { ...bounds, ranHere: new Set(["held"]), now: grown + 10 * QUIET_BEFORE_COMPLETING_MS, heldElsewhere: async (folder: string) => folder === "held" };
      expect(await completeCutMeetings(files, held)).toEqual({ completed: [], recent: ["held"] });
      expect(JSON.parse(files.text("Zemly/events/held/meeting.json")!).endedAt).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });
});
