// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { renderInShell } from "../screens.testing";
import { jobLine, type UploadJob } from "./jobs";
import { parseDateField, UploadView } from "./UploadView";

afterEach(cleanup);

const lastModified = new Date(2025, 2, 4, 9, 30).getTime();
// The first bytes of an M4A file.
const M4A = new Uint8Array([0, 0, 0, 0x20, ...new TextEncoder().encode("ftypM4A ")]);
const recording = (name: string, bytes: Uint8Array<ArrayBuffer> = M4A) => new File([bytes], name, { type: "audio/mp4", lastModified });

type Submit = (file: File, targets: string[], lang: string, details: { startedAt: string }) => Promise<boolean>;

function view(submit = vi.fn<Submit>(async () => true), configured = true, jobs: UploadJob[] = []) {
  const removeJob = vi.fn();
  renderInShell(
    <PlatformProvider platform={new MemoryPlatform()}>
      <UploadView jobs={jobs} submit={submit} removeJob={removeJob} configured={configured} openSettings={vi.fn()} />
    </PlatformProvider>,
  );
  // The view reads the file's first bytes before it takes it.
  const pick = (file?: File) => act(async () => void fireEvent.change(screen.getByTestId("upload-picker"), { target: { files: file ? [file] : [] } }));
  const value = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;
  return { submit, removeJob, pick, value };
}

test("choosing a file fills the title and date it filled before, never a typed one; removing clears only what it filled", async () => {
  const { pick, value } = view();
  await pick(recording("Board call.M4A"));
  expect([value("Title"), value("Date")]).toEqual(["Board call", "2025-03-04 09:30"]);
  await pick(recording("Second.mp3"));
  expect(value("Title")).toBe("Second");
  fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Typed" } });
  await pick(recording("Third.mp3"));
  expect([value("Title"), value("Date")]).toEqual(["Typed", "2025-03-04 09:30"]);
  fireEvent.click(screen.getByRole("button", { name: "Remove chosen file" }));
  expect([value("Title"), value("Date")]).toEqual(["Typed", ""]);
  expect(screen.getByText("not filed yet — choose an audio file")).toBeTruthy();
  // The hint sends the user to no control this view lacks.
  expect(screen.getByText("Files uploaded here are filed as your own recordings.")).toBeTruthy();
  expect(screen.queryByText(/From a link/)).toBeNull();
});

test("Transcribe files the date field as local time in UTC, or the file's time when it does not parse; a false answer keeps the form", async () => {
  const { submit, pick, value } = view(vi.fn<Submit>(async () => false));
  await pick(recording("Board call.M4A"));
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

test("without the gateway set up, Transcribe stays off with its reason", async () => {
  const { pick } = view(undefined, false);
  await pick(recording("a.m4a"));
  const transcribe = screen.getByRole("button", { name: "Transcribe" }) as HTMLButtonElement;
  expect(transcribe.disabled).toBe(true);
  expect(transcribe.parentElement!.title).toBe("Set the server and token in Settings first");
});

test.each([
  ["a PDF named as a PDF", "notes.pdf", new TextEncoder().encode("%PDF-1.7\n%âãÏÓ")],
  ["a PDF named as audio", "call.mp3", new TextEncoder().encode("%PDF-1.7\n%âãÏÓ")],
  ["an empty file", "empty.wav", new Uint8Array(0)],
])("%s is not taken: Transcribe stays off and the view says why", async (_, name, bytes) => {
  const { pick, value } = view();
  await pick(recording(name, bytes));
  expect(screen.getByRole("alert").textContent).toBe(`${name} is not an audio file. Choose a recording such as MP3, M4A or WAV.`);
  expect((screen.getByRole("button", { name: "Transcribe" }) as HTMLButtonElement).disabled).toBe(true);
  expect(value("Title")).toBe("");
  await pick(recording("Board call.m4a"));
  expect(screen.queryByRole("alert")).toBeNull();
  expect((screen.getByRole("button", { name: "Transcribe" }) as HTMLButtonElement).disabled).toBe(false);
});

test("a failed job shows the error it stored when it has no reason, and can be taken off the list", async () => {
  const job = (id: string, status: string, extra: Partial<UploadJob> = {}): UploadJob => ({
    id, filename: `${id}.m4a`, folderName: id, targets: [], sourceLang: "auto", status, progress: status, detectedLang: null, error: null, source: "file-upload", syncKind: "meeting", ...extra,
  });
  const error = 'the server address "gateway.example" is not a full address starting with https://';
  const jobs = [job("a", "failed", { error }), job("b", "failed", { reason: "unauthorized", error: "failed (401)" }), job("c", "failed"), job("d", "transcribing")];
  const { removeJob } = view(undefined, true, jobs);
  expect(screen.getAllByTestId("job-line").map((line) => line.textContent)).toEqual([
    `failed — ${error}`,
    "the upload was refused — check the setup in Settings",
    "failed — try again",
    "transcribing",
  ]);
  expect(screen.getAllByRole("button", { name: /^Remove .* from the list$/ })).toHaveLength(3);
  fireEvent.click(screen.getByRole("button", { name: "Remove a.m4a from the list" }));
  expect(removeJob).toHaveBeenCalledExactlyOnceWith("a");
  expect(jobLine(job("e", "failed"), (key) => key)).toBe("capture.upload.failed");
});

test("names that differ further than ten characters from their end keep the part where they differ in view", () => {
  const job = (id: string, filename: string): UploadJob => ({
    id, filename, folderName: id, targets: [], sourceLang: "auto", status: "done", progress: "done", detectedLang: null, error: null, source: "file-upload", syncKind: "meeting",
  });
  view(undefined, true, [
    job("a", "Weekly team sync 2026-03-12 recording.m4a"),
    job("b", "Weekly team sync 2026-03-19 recording.m4a"),
    job("c", "Quarterly planning with the whole department.m4a"),
  ]);
  // The end of a cut name gives way last: what it holds stays in view in a narrow cell.
  const ends = screen.getAllByTitle(/\.m4a$/).map((name) => name.lastElementChild?.textContent);
  expect(ends).toEqual(["03-12 recording.m4a", "03-19 recording.m4a", "rtment.m4a"]);
});
