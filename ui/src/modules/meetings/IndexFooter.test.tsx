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
