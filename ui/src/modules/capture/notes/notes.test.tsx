// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { MeetingDetails } from "../../../folder/timed";
import { renderInShell } from "../screens.testing";
import type { Note } from "../session/CaptureSession";
import { NotesCard } from "./NotesCard";

const flush = vi.fn();
const NO_DETAILS: MeetingDetails = { name: "", participants: "", topic: "", references: "" };

function Card({ initial = [] as Note[], titleLocked = false }) {
  const [notes, setNotes] = useState<Note[]>(initial);
  const [details, setDetails] = useState(NO_DETAILS);
  return (
    <NotesCard
      details={details}
      onDetails={(patch) => setDetails((d) => ({ ...d, ...patch }))}
      titleLocked={titleLocked}
      notes={notes}
      onNotes={setNotes}
      onFlush={flush}
      statusLine="notes · not started"
    />
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 5, 9, 4, 7));
  flush.mockClear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const blocks = () => screen.queryAllByRole("textbox").filter((e) => e.getAttribute("aria-label")?.startsWith("Note at")) as HTMLTextAreaElement[];

test("typing into the empty card makes a block at the current time, focused with the cursor at its end", () => {
  renderInShell(<Card />);
  fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "Agenda" } });
  const [block] = blocks();
  expect(block.getAttribute("aria-label")).toBe("Note at 09:04");
  expect(block.value).toBe("Agenda");
  expect(document.activeElement).toBe(block);
  expect(block.selectionStart).toBe(6);
  expect(screen.queryByLabelText("Notes")).toBeNull();
});

test("Enter adds an empty block after the current one without splitting it; Shift+Enter is left to the field; Backspace in an empty block removes it", () => {
  const at = new Date(2026, 2, 5, 8, 30);
  renderInShell(<Card initial={[{ id: "a", at, text: "first line" }, { id: "b", at, text: "last" }]} />);
  const [first] = blocks();
  first.setSelectionRange(3, 3);
  expect(fireEvent.keyDown(first, { key: "Enter", shiftKey: true })).toBe(true);
  expect(fireEvent.keyDown(first, { key: "Enter" })).toBe(false);
  expect(blocks().map((b) => [b.value, b.getAttribute("aria-label")])).toEqual([
    ["first line", "Note at 08:30"],
    ["", "Note at 09:04"],
    ["last", "Note at 08:30"],
  ]);
  expect(document.activeElement).toBe(blocks()[1]);

  fireEvent.keyDown(blocks()[1], { key: "Backspace" });
  expect(blocks().map((b) => b.value)).toEqual(["first line", "last"]);
  expect(document.activeElement).toBe(blocks()[0]);
  expect(blocks()[0].selectionStart).toBe("first line".length);
  expect(fireEvent.keyDown(blocks()[0], { key: "Backspace" })).toBe(true); // not empty: an ordinary Backspace
});

test("Backspace in the empty first block leaves no block focused and, with none left, the Notes field", () => {
  renderInShell(<Card initial={[{ id: "a", at: new Date(), text: "" }]} />);
  blocks()[0].focus();
  fireEvent.keyDown(blocks()[0], { key: "Backspace" });
  expect(blocks()).toEqual([]);
  expect(screen.getByLabelText("Notes")).toBeTruthy();
  expect(document.activeElement).toBe(document.body);
});

test("leaving any field writes the notes; the title is read-only once started; a long value widens its field", () => {
  const view = renderInShell(<Card titleLocked />);
  const title = screen.getByLabelText("Meeting title") as HTMLInputElement;
  expect(title.readOnly).toBe(true);
  fireEvent.blur(title);
  const people = screen.getByLabelText("Participants") as HTMLInputElement;
  expect(people.style.width).toBe(`${"+ who's here?".length + 1}ch`);
  fireEvent.change(people, { target: { value: "Ann, Bo, Cecilie and Dag" } });
  expect(people.style.width).toBe(`${"Ann, Bo, Cecilie and Dag".length + 1}ch`);
  fireEvent.blur(people);
  expect(flush).toHaveBeenCalledTimes(2);
  view.unmount();
});
