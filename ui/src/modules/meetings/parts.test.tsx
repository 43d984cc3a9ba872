// @vitest-environment jsdom
import { cleanup, screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { renderInShell } from "../capture/screens.testing";
import { HitList } from "./HitList";
import { MeetingList } from "./MeetingList";
import type { MeetingRow, SearchResult } from "./types";

afterEach(cleanup);

const START = Date.UTC(2026, 2, 5, 8, 4, 7, 312);
const row = (id: string, fields: Partial<MeetingRow>): MeetingRow => ({ id, title: "Weekly sync", date: START, length_s: null, ended: false, kind: "live", photos: 0, screenshots: 0, people: [], ...fields });

test.each([
  ["renamed during it: its start unended", row("Budget talk", {}), "weekly-sync_2026-03-05_090407"],
  ["renamed during it, its start completed at a later start", row("Budget talk", { ended: true, length_s: 40 }), "weekly-sync_2026-03-05_090407"],
  ["another meeting that started a moment later", row("standup_2026-03-05_090407", { date: START + 1 }), undefined],
  ["an upload of the same moment", row("upload_2026-03-05_090407", { kind: "upload", ended: true }), undefined],
])("a meeting in the list beside one %s: the part is marked with where the meeting went on", (_, other, partOf) => {
  const rows = [row("weekly-sync_2026-03-05_090407", { ended: true, length_s: 3_600 }), other];
  renderInShell(<MeetingList result={{ meetings: rows, total: 2 }} currentFolder={null} onOpen={() => undefined} />);
  const items = screen.getAllByRole("listitem").map((item) => item.textContent);
  expect(items[0]).not.toContain("First part");
  expect(items[1]?.includes("First part of the meeting in weekly-sync_2026-03-05_090407")).toBe(partOf !== undefined);
});

test.each([
  ["an index still being filled", true],
  ["a filled index", false],
])("a search answered by %s says so only then", (_, building) => {
  const result: SearchResult = { hits: [], near: [], meeting_count: 0, ...(building ? { building } : {}) };
  renderInShell(<HitList result={result} onOpen={() => undefined} />);
  const said = screen.queryByText("The search index is still being built: meetings it has not read yet are not searched.");
  expect(said !== null).toBe(building);
  expect(screen.getByText("No hits")).toBeTruthy();
});
