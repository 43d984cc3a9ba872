// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { renderInShell } from "../screens.testing";
import { parseDateField, UploadView } from "./UploadView";

afterEach(cleanup);

const lastModified = new Date(2025, 2, 4, 9, 30).getTime();
const recording = (name: string) => new File([new Uint8Array(4)], name, { type: "audio/mp4", lastModified });

type Submit = (file: File, targets: string[], lang: string, details: { startedAt: string }) => Promise<boolean>;

function view(submit = vi.fn<Submit>(async () => true), configured = true) {
  renderInShell(
    <PlatformProvider platform={new MemoryPlatform()}>
      <UploadView jobs={[]} submit={submit} configured={configured} openSettings={vi.fn()} />
    </PlatformProvider>,
  );
  const pick = (file?: File) => fireEvent.change(screen.getByTestId("upload-picker"), { target: { files: file ? [file] : [] } });
  const value = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;
  return { submit, pick, value };
}

test("choosing a file fills the title and date it filled before, never a typed one; removing clears only what it filled", () => {
  const { pick, value } = view();
  pick(recording("Board call.M4A"));
  expect([value("Title"), value("Date")]).toEqual(["Board call", "2025-03-04 09:30"]);
  pick(recording("Second.mp3"));
  expect(value("Title")).toBe("Second");
  fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Typed" } });
  pick(recording("Third.mp3"));
  expect([value("Title"), value("Date")]).toEqual(["Typed", "2025-03-04 09:30"]);
  fireEvent.click(screen.getByRole("button", { name: "Remove chosen file" }));
  expect([value("Title"), value("Date")]).toEqual(["Typed", ""]);
  expect(screen.getByText("not filed yet — choose an audio file")).toBeTruthy();
});

test("Transcribe files the date field as local time in UTC, or the file's time when it does not parse; a false answer keeps the form", async () => {
  const { submit, pick, value } = view(vi.fn<Submit>(async () => false));
  pick(recording("Board call.M4A"));
  fireEvent.change(screen.getByLabelText("Date"), { target: { value: "next Tuesday" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Transcribe" })));
  fireEvent.change(screen.getByLabelText("Date"), { target: { value: " 2025-03-05T14:05 " } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Transcribe" })));
  expect(submit.mock.calls.map(([file, targets, lang, details]) => [file.name, targets, lang, details.startedAt])).toEqual([
    ["Board call.M4A", [], "auto", new Date(lastModified).toISOString()],
    ["Board call.M4A", [], "auto", new Date(2025, 2, 5, 14, 5).toISOString()],
  ]);
  expect(value("Title")).toBe("Board call");
});

test("the date field's forms", () => {
  const local = (...parts: number[]) => new Date(parts[0], parts[1] - 1, parts[2], parts[3] ?? 0, parts[4] ?? 0);
  expect(["2025-03-04", "2025-03-04 09:30", "2025-03-04T09:30", "2025-02-30", "2025-03-04 25:00", "04.03.2025", ""].map((text) => parseDateField(text)?.getTime())).toEqual([
    local(2025, 3, 4).getTime(),
    local(2025, 3, 4, 9, 30).getTime(),
    local(2025, 3, 4, 9, 30).getTime(),
    undefined,
    undefined,
    undefined,
    undefined,
  ]);
});

test("without the gateway set up, Transcribe stays off with its reason", () => {
  const { pick } = view(undefined, false);
  pick(recording("a.m4a"));
  const transcribe = screen.getByRole("button", { name: "Transcribe" }) as HTMLButtonElement;
  expect(transcribe.disabled).toBe(true);
  expect(transcribe.parentElement!.title).toBe("Set the server and token in Settings first");
});
