import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { MemoryFiles } from "../platform/memory";
import { meetingFolderName } from "../folder/names";
import { openAppTrace, openTrace } from "./trace";

let files: MemoryFiles;
const lines = (path: string) => (files.text(path) ?? "").split("\n").filter(Boolean).map((l) => JSON.parse(l));

beforeEach(() => {
  files = new MemoryFiles();
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 5, 9, 4, 7));
});
afterEach(() => vi.useRealTimers());

test("a meeting trace starts with session_start, beats every minute and reports dropped lines", async () => {
  const name = meetingFolderName("Weekly sync", new Date());
  const path = `Zemly/logs/${name}.jsonl`;
  expect(path).toBe("Zemly/logs/weekly-sync_2026-03-05_090407.jsonl");
  const trace = openTrace(files, name);
  await trace.ready;
  files.fail("writeTextFile", path);
  await trace.log("status", { state: "live" }); // dropped
  await trace.log("audio_ctx"); // no data key
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  await trace.log("save", cyclic); // not JSON: dropped, not thrown
  await vi.advanceTimersByTimeAsync(60_000);
  await trace.close();
  const written = lines(path);
  expect(written.map((l) => [l.type, l.data])).toEqual([
    ["session_start", { sessionName: "weekly-sync_2026-03-05_090407" }],
    ["audio_ctx", undefined],
    ["heartbeat", { upSeconds: 60, droppedLines: 2 }],
    ["trace_closed", { droppedLines: 2 }],
  ]);
  expect(Object.keys(written[1])).toEqual(["t", "type"]);
  expect(written[0].t).toBe(new Date(2026, 2, 5, 9, 4, 7).toISOString());
  expect(trace.droppedLines).toBe(2);
});

test("lines keep their order, and a folder that cannot be made is tried again at each append", async () => {
  files.fail("mkdir", "Zemly/logs");
  const trace = openTrace(files, "m");
  trace.stopHeartbeat();
  const done = Promise.all(["a", "b", "c"].map((type) => trace.log(type)));
  await done;
  expect(lines("Zemly/logs/m.jsonl")).toEqual([]); // parent folder missing: dropped
  await files.mkdir("Zemly/logs", { recursive: true });
  await trace.log("d");
  await trace.close();
  expect(lines("Zemly/logs/m.jsonl").map((l) => [l.type, l.data])).toEqual([["d", undefined], ["trace_closed", { droppedLines: 5 }]]);
});

test("the application trace is named by its day, has no heartbeat, and a second run appends", async () => {
  for (let run = 0; run < 2; run++) {
    const trace = openAppTrace(files);
    await vi.advanceTimersByTimeAsync(180_000);
    await trace.close();
  }
  expect(lines("Zemly/logs/app_2026-03-05.jsonl").map((l) => l.type)).toEqual(["session_start", "trace_closed", "session_start", "trace_closed"]);
});
