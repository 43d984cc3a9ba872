// @vitest-environment jsdom
// The footer of the meetings view: how many meetings the index holds, and a full disk said in words.
import { cleanup, screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { renderInShell } from "../capture/screens.testing";
import { IndexFooter } from "./IndexFooter";
import type { MeetingsState } from "./model";
import type { IndexStatus } from "./types";

afterEach(cleanup);

const status = (lastScan: IndexStatus["last_scan"]): IndexStatus => ({
  state: "idle",
  meetings: 430,
  last_read_at: null,
  bytes: 0,
  progress: null,
  last_scan: lastScan,
});
const state = (fields: Partial<MeetingsState>) => ({ scanning: false, rebuilding: false, progress: null, status: null, ...fields }) as MeetingsState;
const FULL = "The disk is full: the newest meetings are not in the search index yet. Free some space and Zemly adds them.";

test.each([
  ["a scan that met a full disk", state({ status: status({ ok: false, error: "disk_full" }) }), FULL],
  ["a scan that failed otherwise", state({ status: status({ ok: false, error: "internal" }) }), null],
  ["a scan that went well", state({ status: status({ ok: true, error: null }) }), null],
  ["a scan under way again", state({ status: status({ ok: false, error: "disk_full" }), progress: { done: 431, total: 500 } }), null],
])("%s", (_name, given, alert) => {
  renderInShell(<IndexFooter state={given} onRebuild={() => undefined} />);
  expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
  expect(screen.getByRole("status").textContent).toBe(given.progress ? "Indexing 431 of 500…" : "430 meetings in the search index");
});

test("what the last scan could not index is counted, and each folder or file says why", () => {
  const failures = [
    { folder: "Weekly 2026-03-09 09-00", file: "notes.txt", reason: "not_utf8" },
    { folder: "Long day 2026-03-10 08-00", file: "transcript.txt", reason: "too_large" },
    { folder: "Caf\uFFFD 2026-03-11 10-00", file: null, reason: "name_not_utf8" },
    { folder: "Board 2026-03-12 11-00", file: null, reason: "denied" },
    { folder: "Gone 2026-03-13 12-00", file: null, reason: "missing" },
    { folder: "Odd 2026-03-14 13-00", file: null, reason: "other" },
    { folder: "Later 2026-03-15 14-00", file: "summary_en.txt", reason: "a_newer_word" },
  ];
  renderInShell(<IndexFooter state={state({ status: status({ ok: true, error: null, failed: 9, failures }) })} onRebuild={() => undefined} />);
  expect(screen.getByText("9 meeting folders or files could not be indexed").tagName).toBe("SUMMARY");
  expect(screen.getAllByRole("listitem", { hidden: true }).map((item) => item.textContent)).toEqual([
    "Weekly 2026-03-09 09-00: notes.txt is not UTF-8 text (it may be UTF-16): its words cannot be searched",
    "Long day 2026-03-10 08-00: transcript.txt is larger than 16 MiB: only its first 16 MiB can be searched",
    "Caf\uFFFD 2026-03-11 10-00: the folder's name is not valid UTF-8, so its meeting cannot be listed or searched",
    "Board 2026-03-12 11-00: Zemly is not allowed to read this folder",
    "Gone 2026-03-13 12-00: the folder was gone when Zemly came to read it",
    "Odd 2026-03-14 13-00: the folder could not be read",
    "Later 2026-03-15 14-00: summary_en.txt could not be read",
    "and 2 more",
  ]);
});

test.each([
  ["one failure", { ok: true, error: null, failed: 1, failures: [{ folder: "A 2026-03-09 09-00", file: null, reason: "denied" }] }, false, "1 meeting folder or file could not be indexed"],
  ["none", { ok: true, error: null, failed: 0, failures: [] }, false, null],
  ["a status from before failures were listed", { ok: true, error: null }, false, null],
  ["failures while a scan is under way again", { ok: true, error: null, failed: 1, failures: [{ folder: "A", file: null, reason: "other" }] }, true, null],
])("the not-indexed line with %s", (_name, lastScan, running, summary) => {
  renderInShell(<IndexFooter state={state({ status: status(lastScan), progress: running ? { done: 1, total: 2 } : null })} onRebuild={() => undefined} />);
  expect(document.querySelector("summary")?.textContent ?? null).toBe(summary);
});
