// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { MemoryFiles } from "../../../platform/memory";
import { FOLDER_CHECK_MS, useFolderMoved } from "./useFolderMoved";

const NAME = "weekly-sync_2026-03-05_090407";
const FOLDER = `Zemly/events/${NAME}`;
let files: MemoryFiles;
const checked = () => act(() => vi.advanceTimersByTimeAsync(FOLDER_CHECK_MS));

beforeEach(() => {
  vi.useFakeTimers();
  files = new MemoryFiles();
});
afterEach(() => vi.useRealTimers());

// What the user does to the folder after the meeting first wrote into it, and what its writers do then.
test.each([
  ["moved in the file manager, then made again by the next write", () => (files.moveTree(FOLDER, "Zemly/moved"), files.mkdir(FOLDER, { recursive: true })), { moved: true }],
  [
    "renamed in place, then made again by the next write",
    () => (files.moveTree(FOLDER, "Zemly/events/Budget talk"), files.mkdir(FOLDER, { recursive: true })),
    { moved: true, partAt: "Budget talk" },
  ],
  ["removed, then made again by the next write", () => (files.removeTree(FOLDER), files.mkdir(FOLDER, { recursive: true })), { moved: true }],
  ["moved, and nothing written since", () => files.moveTree(FOLDER, "Zemly/moved"), { moved: false }],
  ["left where it is, written into", () => files.writeTextFile(`${FOLDER}/notes.txt`, "[09:05:00] more\n"), { moved: false }],
])("a meeting folder %s: %j", async (_, change, moved) => {
  const { result } = renderHook(() => useFolderMoved(files, NAME));
  await checked(); // no folder yet: the first write makes it
  await files.mkdir(FOLDER, { recursive: true });
  await checked();
  await act(async () => void (await change()));
  await checked();
  expect(result.current).toEqual(moved);
});

test("the next meeting's folder starts afresh", async () => {
  await files.mkdir(FOLDER, { recursive: true });
  const { result, rerender } = renderHook(({ name }) => useFolderMoved(files, name), { initialProps: { name: NAME as string | undefined } });
  await checked();
  files.removeTree(FOLDER);
  await files.mkdir(FOLDER, { recursive: true });
  await checked();
  expect(result.current.moved).toBe(true);
  rerender({ name: "next_2026-03-05_100000" });
  expect(result.current.moved).toBe(false);
  rerender({ name: undefined });
  expect(result.current.moved).toBe(false);
});
