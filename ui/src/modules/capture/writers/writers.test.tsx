// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import type { CaptionEntry } from "../captions/state";
import { HELD_RETRY_MS } from "../../../folder/held";
import { useTranscriptSave } from "./useLineSave";
import { useMeetingMetadataSave } from "./useMeetingMetadataSave";
import { useNotesSave } from "./useNotesSave";
import { useSummarySave } from "./useSummarySave";

const FOLDER = "Zemly/events/weekly-sync_2026-03-05_090407";
let platform: MemoryPlatform;
let trace: [string, unknown][];
const traceFn = (type: string, data?: unknown) => void trace.push([type, data]);
const wrapper = ({ children }: { children: ReactNode }) => <PlatformProvider platform={platform}>{children}</PlatformProvider>;
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 5, 9, 4, 7));
  platform = new MemoryPlatform();
  trace = [];
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const source = (text: string, speaker?: "you" | "them"): CaptionEntry => ({ kind: "source", text, ts: 0, ...(speaker ? { speaker } : {}) });

describe("the transcript", () => {
  test("the header once across a pause; lines in order; a line the disk does not take waits, with those after it, and is written with its own time", async () => {
    const header = "# Meeting: Weekly sync\n" + "-".repeat(40) + "\n";
    const a = source("Hello", "you");
    const b = source("Hi", "them");
    const c = source("Bye", "you");
    const { result, rerender } = renderHook(({ history, active }) => useTranscriptSave(history, FOLDER, active, header, traceFn), {
      wrapper,
      initialProps: { history: [] as CaptionEntry[], active: true },
    });
    rerender({ history: [a], active: true });
    await settle();
    rerender({ history: [a], active: false }); // the link drops and comes back
    platform.files.fail("writeTextFile", `${FOLDER}/transcript.txt`, { times: 2, error: "fs: transcript.txt: No space left on device" });
    rerender({ history: [a, b], active: true });
    await settle();
    expect(trace).toEqual([["save", { what: "transcript", at: "error", stage: "write" }]]);
    vi.setSystemTime(new Date(2026, 2, 5, 9, 5, 0));
    rerender({ history: [a, b, c, source("  ")], active: true });
    await settle();
    // The meeting is over before the disk has room again: its lines are still written.
    rerender({ history: [a, b, c], active: false });
    await settle();
    expect(result.current).toMatchObject({ path: undefined, failed: true, trouble: "full" });
    let written = false;
    void result.current.whenWritten().then(() => (written = true));
    await act(() => vi.advanceTimersByTimeAsync(HELD_RETRY_MS));
    expect(platform.files.text(`${FOLDER}/transcript.txt`)).toBe(`${header}[09:04:07] YOU: Hello\n[09:04:07] THEM: Hi\n[09:05:00] YOU: Bye\n`);
    expect([result.current.path, result.current.failed, result.current.trouble, written]).toEqual([`${FOLDER}/transcript.txt`, false, undefined, true]);
    expect(console.error).toHaveBeenCalledWith("[useTranscriptSave] write failed:", expect.any(Error));
  });

  test("no final line, no transcript file", async () => {
    renderHook(() => useTranscriptSave([source(" ")], FOLDER, true, "# Meeting: x\n", traceFn), { wrapper });
    await settle();
    expect(platform.files.text(`${FOLDER}/transcript.txt`)).toBeUndefined();
  });
});

test("summaries: the first of a language is written once; one the disk does not take waits and is written when it can; each language's first failure is traced", async () => {
  platform.files.fail("writeTextFile", `${FOLDER}/summary_en.txt`, { times: 2, error: "fs: No space left on device" });
  const { result } = renderHook(
    () =>
      useSummarySave(
        [
          { lang: "no", text: "Første" },
          { lang: "no", text: "Andre" },
          { lang: "en", text: "Late" },
        ],
        FOLDER,
        true,
        traceFn,
      ),
    { wrapper },
  );
  await act(() => result.current.underWay());
  expect(platform.files.text(`${FOLDER}/summary_no.txt`)).toBe("Første");
  expect(platform.files.text(`${FOLDER}/summary_en.txt`)).toBeUndefined();
  expect(result.current.waiting).toEqual([{ file: "summary_en.txt", failed: true, trouble: "full" }]);
  await act(() => vi.advanceTimersByTimeAsync(2 * HELD_RETRY_MS));
  expect([platform.files.text(`${FOLDER}/summary_en.txt`), result.current.waiting]).toEqual(["Late", []]);
  expect(trace).toEqual([["save", { what: "summary", at: "error", stage: "write" }]]);
  expect(console.error).toHaveBeenCalledWith("[useSummarySave] write failed:", "en", expect.any(Error));
});

describe("the notes", () => {
  const note = (text: string) => ({ at: new Date(2026, 2, 5, 9, 0, 0), text });

  test("typed before Start they go to the draft, then into the meeting's notes.txt through a temporary file; the draft empties once live", async () => {
    const renames = vi.spyOn(platform.files, "rename");
    const { result, rerender } = renderHook(({ notes, folder, wentLive }) => useNotesSave(notes, folder, true, wentLive, true, traceFn), {
      wrapper,
      initialProps: { notes: [note("Agenda")], folder: undefined as string | undefined, wentLive: false },
    });
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(platform.files.text("Zemly/notes-draft.txt")).toBe("[09:00:00] Agenda\n");
    rerender({ notes: [note("Agenda")], folder: FOLDER, wentLive: false });
    await settle();
    expect(platform.files.text(`${FOLDER}/notes.txt`)).toBe("[09:00:00] Agenda\n");
    expect(renames).toHaveBeenLastCalledWith(`${FOLDER}/notes.txt.tmp`, `${FOLDER}/notes.txt`);
    expect(result.current.savedPath).toBe(`${FOLDER}/notes.txt`);
    expect(platform.files.text("Zemly/notes-draft.txt")).toBe("[09:00:00] Agenda\n"); // not live yet
    rerender({ notes: [note("Agenda")], folder: FOLDER, wentLive: true });
    await settle();
    expect(platform.files.text("Zemly/notes-draft.txt")).toBe("");
  });

  test("with the draft kept by another Zemly, notes before Start stay in memory, go into the meeting, and leave the other's draft alone", async () => {
    await platform.files.mkdir("Zemly", { recursive: true });
    await platform.files.writeTextFile("Zemly/notes-draft.txt", "[08:00:00] The other's agenda\n");
    const { result, rerender } = renderHook(({ folder, wentLive }) => useNotesSave([note("Agenda")], folder, true, wentLive, false, traceFn), {
      wrapper,
      initialProps: { folder: undefined as string | undefined, wentLive: false },
    });
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect([platform.files.text("Zemly/notes-draft.txt"), result.current.pending, result.current.failed]).toEqual(["[08:00:00] The other's agenda\n", false, false]);
    rerender({ folder: FOLDER, wentLive: true });
    await settle();
    expect([platform.files.text(`${FOLDER}/notes.txt`), platform.files.text("Zemly/notes-draft.txt")]).toEqual(["[09:00:00] Agenda\n", "[08:00:00] The other's agenda\n"]);
  });

  test("a draft the disk does not let empty once its notes are in the meeting is emptied when it does", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { rerender } = renderHook(({ folder, wentLive }) => useNotesSave([note("Agenda")], folder, true, wentLive, true, traceFn), {
      wrapper,
      initialProps: { folder: undefined as string | undefined, wentLive: false },
    });
    await act(() => vi.advanceTimersByTimeAsync(500));
    platform.files.fail("writeTextFile", "Zemly/notes-draft.txt", { times: 2, error: "fs: Zemly/notes-draft.txt: Input/output error" });
    rerender({ folder: FOLDER, wentLive: true });
    await settle();
    expect([platform.files.text(`${FOLDER}/notes.txt`), platform.files.text("Zemly/notes-draft.txt")]).toEqual(["[09:00:00] Agenda\n", "[09:00:00] Agenda\n"]);
    await act(() => vi.advanceTimersByTimeAsync(2 * HELD_RETRY_MS));
    expect(platform.files.text("Zemly/notes-draft.txt")).toBe("");
  });

  test("deleting all text writes nothing; flush saves at once; a failed save is tried again", async () => {
    const { result, rerender } = renderHook(({ notes }) => useNotesSave(notes, FOLDER, true, true, true, traceFn), { wrapper, initialProps: { notes: [note("One")] } });
    platform.files.fail("rename", `${FOLDER}/notes.txt.tmp`);
    await act(() => result.current.flush());
    expect(trace).toEqual([["save", { what: "notes", at: "error", stage: "write" }]]);
    await act(() => result.current.flush());
    expect(platform.files.text(`${FOLDER}/notes.txt`)).toBe("[09:00:00] One\n");
    rerender({ notes: [note("  ")] });
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(platform.files.text(`${FOLDER}/notes.txt`)).toBe("[09:00:00] One\n");
  });
});

describe("meeting.json", () => {
  const record = { name: "Weekly sync", startedAt: "2026-03-05T08:04:07.000Z", dual: true, yourLang: "no" };
  const final = () => ({ endedAt: "2026-03-05T09:04:07.000Z", durationSeconds: 3600, micMutedSeconds: 2 });

  test("written 500 ms after a change while working, with the final fields when it stops; amend writes only a change", async () => {
    const { result, rerender } = renderHook(({ r, active }) => useMeetingMetadataSave(r, FOLDER, active, final, traceFn), {
      wrapper,
      initialProps: { r: record, active: true },
    });
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(platform.files.text(`${FOLDER}/meeting.json`)).toBeUndefined();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(JSON.parse(platform.files.text(`${FOLDER}/meeting.json`)!)).toEqual({ schemaVersion: 2, ...record, recordedBy: "zemly-kest" });
    rerender({ r: record, active: false });
    await settle();
    rerender({ r: { ...record, name: "" }, active: false }); // the details empty after the meeting
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    const ended = platform.files.text(`${FOLDER}/meeting.json`)!;
    expect(Object.keys(JSON.parse(ended))).toEqual(["schemaVersion", "name", "startedAt", "dual", "yourLang", "endedAt", "durationSeconds", "micMutedSeconds", "recordedBy"]);
    const writes = vi.spyOn(platform.files, "writeTextFile");
    await act(() => result.current.amend({ visuals: [] }));
    expect([writes.mock.calls.length, trace]).toEqual([0, []]);
    await act(() => result.current.amend({ topic: "Budget" }));
    expect(JSON.parse(platform.files.text(`${FOLDER}/meeting.json`)!)).toMatchObject({ topic: "Budget", endedAt: "2026-03-05T09:04:07.000Z" });
    expect(trace).toEqual([["save", { what: "meeting_json", at: "amend" }]]);
    // A rewrite that fails half-way leaves the previous file whole.
    platform.files.fail("rename", `${FOLDER}/meeting.json.tmp`);
    await act(() => result.current.amend({ topic: "Q3" }));
    expect(JSON.parse(platform.files.text(`${FOLDER}/meeting.json`)!)).toMatchObject({ topic: "Budget" });
  });
});

test("the disk still full at the stop: the notes and the final meeting.json are written once it has room, and the wait for them settles then", async () => {
  const record = { name: "Weekly sync", startedAt: "2026-03-05T08:04:07.000Z", dual: true, yourLang: "no" };
  const final = () => ({ endedAt: "2026-03-05T09:04:07.000Z", durationSeconds: 3600, micMutedSeconds: 0 });
  const note = (text: string) => ({ at: new Date(2026, 2, 5, 9, 0, 0), text });
  const { result, rerender } = renderHook(
    ({ notes, active }) => ({ notes: useNotesSave(notes, FOLDER, active, true, true, traceFn), metadata: useMeetingMetadataSave(record, FOLDER, active, final, traceFn) }),
    { wrapper, initialProps: { notes: [note("One")], active: true } },
  );
  await act(() => vi.advanceTimersByTimeAsync(500));
  const full = { times: 4, error: "fs: No space left on device" };
  platform.files.fail("writeTextFile", /\.tmp$/, full);
  rerender({ notes: [note("One"), note("Typed while full")], active: false });
  await settle();
  expect([result.current.notes.failed, result.current.notes.trouble, result.current.metadata.failed, result.current.metadata.trouble]).toEqual([true, "full", true, "full"]);
  let written = false;
  void Promise.all([result.current.notes.whenWritten(), result.current.metadata.whenWritten()]).then(() => (written = true));
  await act(() => vi.advanceTimersByTimeAsync(HELD_RETRY_MS));
  expect(written).toBe(false); // still full
  await act(() => vi.advanceTimersByTimeAsync(HELD_RETRY_MS));
  expect(platform.files.text(`${FOLDER}/notes.txt`)).toBe("[09:00:00] One\n[09:00:00] Typed while full\n");
  expect(JSON.parse(platform.files.text(`${FOLDER}/meeting.json`)!)).toMatchObject({ endedAt: "2026-03-05T09:04:07.000Z" });
  expect([result.current.notes.failed, result.current.metadata.failed, written]).toEqual([false, false, true]);
  expect([...platform.files.files.keys()].filter((path) => path.endsWith(".tmp"))).toEqual([]);
});

test("the next meeting started while the last one's notes and meeting.json wait: each stays held for its own folder, counts for the wait, and is written there once the disk takes it", async () => {
  const NEXT = "Zemly/events/two-next_2026-03-05_091000";
  const record = { name: "One held", startedAt: "2026-03-05T08:04:07.000Z", dual: true, yourLang: "no" };
  const final = () => ({ endedAt: "2026-03-05T08:05:07.000Z", durationSeconds: 60, micMutedSeconds: 0 });
  const note = (text: string) => ({ at: new Date(2026, 2, 5, 9, 0, 0), text });
  const { result, rerender } = renderHook(
    ({ notes, folder, active }) => ({ notes: useNotesSave(notes, folder, active, true, true, traceFn), metadata: useMeetingMetadataSave(record, folder, active, final, traceFn) }),
    { wrapper, initialProps: { notes: [note("Agenda")], folder: FOLDER, active: true } },
  );
  await act(() => vi.advanceTimersByTimeAsync(500));
  platform.files.fail("writeTextFile", (path) => path.startsWith(FOLDER) && path.endsWith(".tmp"), { times: 6, error: "fs: No space left on device" });
  rerender({ notes: [note("Agenda"), note("Typed while full")], folder: FOLDER, active: false });
  await settle();
  expect([result.current.notes.trouble, result.current.metadata.trouble]).toEqual(["full", "full"]);

  rerender({ notes: [note("Agenda two")], folder: NEXT, active: true });
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect(platform.files.text(`${NEXT}/notes.txt`)).toBe("[09:00:00] Agenda two\n");
  expect([...result.current.notes.earlier, ...result.current.metadata.earlier]).toEqual([
    { path: `${FOLDER}/notes.txt`, trouble: "full" },
    { path: `${FOLDER}/meeting.json`, trouble: "full" },
  ]);
  expect([result.current.notes.failed, result.current.notes.pending, result.current.metadata.pending]).toEqual([false, true, true]);
  let written = false;
  void Promise.all([result.current.notes.whenWritten(), result.current.metadata.whenWritten()]).then(() => (written = true));
  await act(() => vi.advanceTimersByTimeAsync(HELD_RETRY_MS * 3));
  expect(platform.files.text(`${FOLDER}/notes.txt`)).toBe("[09:00:00] Agenda\n[09:00:00] Typed while full\n");
  expect(JSON.parse(platform.files.text(`${FOLDER}/meeting.json`)!)).toMatchObject({ name: "One held", endedAt: "2026-03-05T08:05:07.000Z" });
  expect(platform.files.text(`${NEXT}/notes.txt`)).toBe("[09:00:00] Agenda two\n");
  expect([result.current.notes.earlier, result.current.metadata.earlier, written]).toEqual([[], [], true]);
});

test("notes typed before a meeting whose draft cannot be written are held and said: the failure, why, and they wait for the quit", async () => {
  const note = (text: string) => ({ at: new Date(2026, 2, 5, 9, 0, 0), text });
  platform.files.fail("mkdir", "Zemly", { times: 3, error: "fs: /home/u/Documents: Not a directory" });
  const { result } = renderHook(({ notes }) => useNotesSave(notes, undefined, false, false, true, traceFn), { wrapper, initialProps: { notes: [note("Agenda")] } });
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect([result.current.failed, result.current.trouble, result.current.pending]).toEqual([true, "unwritable", true]);
  let written = false;
  void result.current.whenWritten().then(() => (written = true));
  await act(() => vi.advanceTimersByTimeAsync(HELD_RETRY_MS));
  expect(written).toBe(false);
  await act(() => vi.advanceTimersByTimeAsync(HELD_RETRY_MS));
  expect(platform.files.text("Zemly/notes-draft.txt")).toBe("[09:00:00] Agenda\n");
  expect([result.current.failed, result.current.pending, written]).toEqual([false, false, true]);
});

describe("a meeting folder removed during the meeting", () => {
  const header = "# Meeting: Weekly sync\n" + "-".repeat(40) + "\n";
  const record = { name: "Weekly sync", startedAt: "2026-03-05T08:04:07.000Z", dual: true, yourLang: "no" };
  const final = () => ({ endedAt: "2026-03-05T09:04:07.000Z", durationSeconds: 3600, micMutedSeconds: 0 });
  const note = (text: string) => ({ at: new Date(2026, 2, 5, 9, 0, 0), text });
  const a = source("Hello", "you");
  const b = source("Hi", "them");
  const render = () =>
    renderHook(
      ({ history, notes, active }) => ({
        transcript: useTranscriptSave(history, FOLDER, active, header, traceFn),
        notes: useNotesSave(notes, FOLDER, active, true, true, traceFn),
        metadata: useMeetingMetadataSave(record, FOLDER, active, final, traceFn),
      }),
      { wrapper, initialProps: { history: [a], notes: [note("One")], active: true } },
    );

  // After the folder goes: a second final and note come in, then the meeting ends.
  const goOnAndEnd = async (rerender: ReturnType<typeof render>["rerender"]) => {
    rerender({ history: [a, b], notes: [note("One"), note("Two")], active: true });
    await act(() => vi.advanceTimersByTimeAsync(500));
    rerender({ history: [a, b], notes: [note("One"), note("Two")], active: false });
    await settle();
  };

  test.each([
    ["no other writer", () => {}],
    ["another writer before the writers' next writes", () => platform.files.mkdir(FOLDER, { recursive: true })],
    [
      "another writer between each writer's failed write and its look at the folder",
      () =>
        platform.files.fail("readDir", () => {
          void platform.files.mkdir(FOLDER, { recursive: true });
          return false;
        }),
    ],
    ["no other writer, with no folder above it that can be listed", () => platform.files.fail("readDir", () => true, { times: Infinity })],
  ])("made again by %s, the folder gets each writer's whole file: the transcript with its header, the notes, the record", async (_, remake) => {
    const { result, rerender } = render();
    await act(() => vi.advanceTimersByTimeAsync(500));
    platform.files.removeTree(FOLDER);
    await remake();
    await goOnAndEnd(rerender);
    expect(platform.files.text(`${FOLDER}/transcript.txt`)).toBe(`${header}[09:04:07] YOU: Hello\n[09:04:07] THEM: Hi\n`);
    expect(platform.files.text(`${FOLDER}/notes.txt`)).toBe("[09:00:00] One\n[09:00:00] Two\n");
    expect(JSON.parse(platform.files.text(`${FOLDER}/meeting.json`)!)).toMatchObject({ name: "Weekly sync", endedAt: "2026-03-05T09:04:07.000Z" });
    expect([result.current.transcript, result.current.notes.savedPath, result.current.notes.failed, result.current.metadata.failed]).toMatchObject([
      { path: `${FOLDER}/transcript.txt`, failed: false },
      `${FOLDER}/notes.txt`,
      false,
      false,
    ]);
  });

  test("when it cannot be made again, every writer says its file was not saved", async () => {
    const { result, rerender } = render();
    await act(() => vi.advanceTimersByTimeAsync(500));
    platform.files.removeTree(FOLDER);
    platform.files.fail("mkdir", FOLDER, { times: Infinity });
    await goOnAndEnd(rerender);
    expect([result.current.transcript, result.current.notes.savedPath, result.current.notes.failed, result.current.metadata.failed]).toMatchObject([
      { path: undefined, failed: true, trouble: "unwritable" },
      undefined,
      true,
      true,
    ]);
  });
});
