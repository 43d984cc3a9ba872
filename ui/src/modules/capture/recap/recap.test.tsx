// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { makeT } from "../../../text/locale";
import { renderInShell } from "../screens.testing";
import type { UploadJob } from "../upload/jobs";
import { act } from "react";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { shortRecordings } from "./cutOff";
import { HOME_CARDS, processingJobs } from "./HomeCards";
import { folderProblem } from "../../../folder/held";
import { savingLine } from "../session/saving";
import { addLost, lossOf, NOTHING_LOST } from "../session/soundLost";
import { recapMeta, recapRows, soundLostLines } from "./recap";
import { RecapDialog } from "./RecapDialog";

const t = makeT("en");
afterEach(cleanup);

test("rows: every file of the meeting on disk, the summary in your language first labelled source, others by name or code; nothing else in the folder", () => {
  const summaries = [
    { lang: "de", text: "…" },
    { lang: "no", text: "…" },
    { lang: "xx", text: "…" },
  ];
  const onDisk = [
    "audio_them.mp3",
    "meeting.json",
    "photo_02.jpg",
    "summary_de.txt",
    "storage-sync.json",
    "notes.txt",
    "photo_01.png",
    "transcript.txt",
    "translated_de.txt",
    "summary_no.txt",
    "visual.txt",
    "summary_fr.txt",
    "audio_you.mp3",
    "notes.txt.tmp",
  ];
  expect(recapRows(onDisk, summaries, "no", t)).toEqual([
    { file: "transcript.txt", label: "Source transcript" },
    { file: "translated_de.txt", label: "German translation" },
    { file: "summary_no.txt", label: "Norwegian summary · source" },
    { file: "summary_de.txt", label: "German summary" },
    { file: "summary_fr.txt", label: "French summary" },
    { file: "notes.txt", label: "Notes" },
    { file: "audio_you.mp3", label: "Your microphone" },
    { file: "audio_them.mp3", label: "The computer's sound" },
    { file: "photo_01.png … photo_02.jpg", label: "2 pictures" },
    { file: "visual.txt", label: "Picture descriptions" },
    { file: "meeting.json", label: "Meeting details" },
  ]);
  expect(recapRows(["audio_source.mp3", "photo_01.png", "meeting.json"], [], "no", t)).toEqual([
    { file: "audio_source.mp3", label: "Recording" },
    { file: "photo_01.png", label: "1 picture" },
    { file: "meeting.json", label: "Meeting details" },
  ]);
  expect([recapMeta(3_725, 2, t), recapMeta(65, 1, t), recapMeta(7, 0, t)]).toEqual(["1:02:05 · 2 languages", "1:05 · 1 language", "0:07"]);
});

test.each([
  ["no speech", null, false, false, ["No speech was heard, so there is no transcript."], ["meeting.json"]],
  ["lost connection, no transcript", "stt_lost", false, true, ["The meeting ended because Zemly lost the connection. What was said until then is saved."], ["meeting.json"]],
  ["an ordinary end", "user", true, false, [], ["transcript.txt", "meeting.json"]],
  ["a side lost mid-meeting", null, true, true, ["Zemly lost the connection during the meeting, so the transcript misses what was said while it was gone."], ["transcript.txt", "meeting.json"]],
] as const)("the recap after %s", (_name, endReason, transcriptWritten, connectionLost, lines, files) => {
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason, yourLang: "no", transcriptWritten, files: files as readonly string[], connectionLost, soundLost: NOTHING_LOST, dual: true, unsavedFiles: [], waitingFiles: [], trouble: undefined, onOpenFolder: vi.fn(async () => null), onClose: vi.fn() };
  renderInShell(<RecapDialog {...props} />);
  const dialog = screen.getByRole("dialog", { name: "Meeting saved" });
  const shown = (text: string) => dialog.textContent!.includes(text);
  expect([lines.every(shown), shown("No speech") === lines.some((l) => l.startsWith("No speech")), shown("lost the connection") === (endReason === "stt_lost" || connectionLost)]).toEqual([true, true, true]);
  expect(screen.queryAllByRole("listitem").map((li) => li.firstChild!.textContent)).toEqual(files);
  expect(screen.getByTestId("recap-meta").textContent).toBe("0:42");
  fireEvent.click(screen.getByRole("button", { name: "Open folder ↗" }));
  expect([props.onOpenFolder.mock.calls.length, props.onClose.mock.calls.length]).toEqual([1, 0]);
  fireEvent.keyDown(dialog, { key: "Escape" });
  expect(props.onClose).toHaveBeenCalled();
});

test.each([
  ["captions only late", { ...NOTHING_LOST, captionsLate: 12 }, ["Some captions came up to 12 s late, so the transcript may list them after what was said later."]],
  ["sound not transcribed", { ...NOTHING_LOST, notTranscribed: { you: 0, them: 9 } }, ["About 9 s of the computer's sound was not transcribed while the connection was gone. The recording has it."]],
  ["nothing measured", NOTHING_LOST, ["Zemly lost the connection during the meeting, so the transcript misses what was said while it was gone."]],
] as const)("the connection's trouble with %s: the recap says it once, in the measured words where there are some", (_, soundLost, lines) => {
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason: "user", yourLang: "no", transcriptWritten: true, files: ["transcript.txt"], connectionLost: true, soundLost, dual: true, unsavedFiles: [], waitingFiles: [], trouble: undefined, onClose: vi.fn() };
  renderInShell(<RecapDialog {...props} />);
  const said = [...screen.getByRole("dialog").querySelectorAll("p.text-yellow-600")].map((line) => line.textContent);
  expect(said).toEqual(lines);
});

test("writes still under way: the recap says it is saving, and says saved once they are done", () => {
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason: "user", yourLang: "no", transcriptWritten: true, files: ["notes.txt"], connectionLost: false, soundLost: NOTHING_LOST, dual: true, unsavedFiles: [], waitingFiles: [], trouble: undefined, onClose: vi.fn() };
  const { rerender } = renderInShell(<RecapDialog {...props} writing />);
  expect(screen.getByRole("dialog").querySelector("h2")!.textContent).toBe("Saving the meeting…");
  expect(screen.queryByText(/Meeting saved/)).toBeNull();
  rerender(<RecapDialog {...props} writing={false} />);
  expect(screen.getByRole("dialog", { name: "Meeting saved" })).toBeTruthy();
});

test.each([
  ["lost for good", ["transcript.txt", "notes.txt"], [], undefined, ["Zemly could not write transcript.txt, notes.txt into the meeting's folder. Check that the folder is there and the disk has room."]],
  [
    "waiting for room on the disk, one lost",
    ["notes.txt", "audio_you.mp3", "meeting.json"],
    ["notes.txt", "meeting.json"],
    "full",
    ["The disk is full. Not saved yet: notes.txt, meeting.json. Zemly keeps them and saves them when there is room.", "Zemly could not write audio_you.mp3 into the meeting's folder. Check that the folder is there and the disk has room."],
  ],
  ["in a folder that cannot be written", ["meeting.json"], ["meeting.json"], "unwritable", ["Zemly cannot write into the meeting's folder. Not saved yet: meeting.json. Zemly keeps them and tries again."]],
] as const)("files not whole on disk, %s: the recap names them and never says saved", (_, unsaved, waiting, trouble, alerts) => {
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason: null, yourLang: "no", transcriptWritten: !(unsaved as readonly string[]).includes("transcript.txt"), files: [], connectionLost: false, soundLost: NOTHING_LOST, dual: true };
  renderInShell(<RecapDialog {...props} unsavedFiles={unsaved} waitingFiles={waiting} trouble={trouble} onOpenFolder={vi.fn(async () => null)} onClose={vi.fn()} />);
  const dialog = screen.getByRole("dialog", { name: "Meeting not fully saved" });
  expect(dialog.textContent).not.toMatch(/Meeting saved|No speech/);
  expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual(alerts);
});

test.each([
  [
    "renamed in place after the recordings began there",
    "Meeting saved in two folders",
    { partAt: "Budget talk", before: ["audio_you.mp3", "audio_them.mp3"] },
    "The meeting's folder was renamed to Budget talk during the meeting, and Zemly made weekly_2026-03-05_090407 again for the rest: what audio_you.mp3, audio_them.mp3 held before is in Budget talk, what came after in weekly_2026-03-05_090407.",
  ],
  [
    "moved away or removed after the recordings began there",
    "Meeting not fully saved",
    { before: ["audio_you.mp3", "audio_them.mp3"] },
    "The meeting's folder was moved or removed during the meeting, and Zemly made weekly_2026-03-05_090407 again for the rest: what audio_you.mp3, audio_them.mp3 held before is where the folder went, what came after in weekly_2026-03-05_090407.",
  ],
  [
    "renamed in place before anything but its whole files reached it",
    "Meeting saved",
    { partAt: "Budget talk", before: [] },
    "The meeting's folder was renamed to Budget talk during the meeting, and Zemly made weekly_2026-03-05_090407 again: weekly_2026-03-05_090407 holds the whole meeting, Budget talk only earlier copies of its files.",
  ],
  [
    "moved away before anything but its whole files reached it",
    "Meeting saved",
    { before: [] },
    "The meeting's folder was moved or removed during the meeting, and Zemly made weekly_2026-03-05_090407 again: weekly_2026-03-05_090407 holds the whole meeting.",
  ],
])("a meeting whose folder was %s: %s, each folder named by what it holds, not a disk to check", (_, heading, split, line) => {
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason: null, yourLang: "no", transcriptWritten: true, files: ["transcript.txt"], connectionLost: false, soundLost: NOTHING_LOST, dual: true };
  renderInShell(<RecapDialog {...props} unsavedFiles={split.before} waitingFiles={[]} trouble={undefined} split={split} onClose={vi.fn()} />);
  const dialog = screen.getByRole("dialog", { name: heading });
  expect([...dialog.querySelectorAll("p.text-yellow-600")].map((line) => line.textContent)).toEqual([line]);
  expect(screen.queryAllByRole("alert").map((alert) => alert.textContent)).toEqual(split.before.length > 0 ? [line] : []);
});

test.each([
  ["a file in the Documents folder's place", "fs: /home/u/Documents: Not a directory", "/home/u/Documents is a file where a folder should be"],
  ["a read-only disk", "fs: /home/u/Documents/Zemly/events/x: Read-only file system", "/home/u/Documents/Zemly/events/x is on a disk that is read-only"],
  ["no right to write", "fs: /home/u/Documents/Zemly: Permission denied", "Zemly is not allowed to make folders in /home/u/Documents"],
  ["anything else", "fs: /mnt/docs: Input/output error", "/mnt/docs cannot be made (Input/output error)"],
] as const)("a meeting folder that cannot be made, %s: the line says which folder and why", (_, error, why) => {
  expect(savingLine(["meeting.json"], "unwritable", t, folderProblem(error))).toBe(
    `Zemly cannot write into the meeting's folder: ${why}. Not saved yet: meeting.json. Zemly keeps them and tries again.`,
  );
  expect(folderProblem("memory fs: write failed")).toBeUndefined();
});

test.each([
  ["nothing lost", NOTHING_LOST, true, []],
  ["the computer's sound, in whole seconds", { ...NOTHING_LOST, recording: { you: 0, them: 2.6 } }, true, ["About 3 s of the computer's sound could not be recorded."]],
  [
    "each side's live text, tenths below a second",
    { ...NOTHING_LOST, live: { you: 2, them: 3 * 0.1 } },
    true,
    ["About 2 s of your microphone did not reach live transcription.", "About 0.3 s of the computer's sound did not reach live transcription."],
  ],
  [
    "the one side of a meeting without the dual mode, and a sliver",
    { ...NOTHING_LOST, recording: { you: 0, them: 0.01 }, live: { you: 0.96, them: 0 } },
    false,
    ["About 0.1 s of the computer's sound could not be recorded.", "About 1 s of the meeting's sound did not reach live transcription."],
  ],
  [
    "each side's sound not transcribed while the connection was gone",
    { ...NOTHING_LOST, notTranscribed: { you: 14.9, them: 21.7 } },
    true,
    [
      "About 15 s of your microphone was not transcribed while the connection was gone. The recording has it.",
      "About 22 s of the computer's sound was not transcribed while the connection was gone. The recording has it.",
    ],
  ],
  [
    "captions the vendor held up",
    { ...NOTHING_LOST, captionsLate: 31.2 },
    true,
    ["Some captions came up to 31 s late, so the transcript may list them after what was said later."],
  ],
  [
    "the meeting's sound not transcribed, without the dual mode",
    { ...NOTHING_LOST, notTranscribed: { you: 2, them: 0 } },
    false,
    ["About 2 s of the meeting's sound was not transcribed while the connection was gone. The recording has it."],
  ],
  [
    "sound dropped because more came at once than live transcription could take, each side and without the dual mode",
    { ...NOTHING_LOST, heldUp: { you: 7.5, them: 0.4 } },
    true,
    [
      "About 8 s of your microphone was not transcribed: Zemly was held up, and more sound came at once than live transcription could take. The recording has it.",
      "About 0.4 s of the computer's sound was not transcribed: Zemly was held up, and more sound came at once than live transcription could take. The recording has it.",
    ],
  ],
  [
    "the meeting's sound dropped after Zemly was held up, without the dual mode",
    { ...NOTHING_LOST, heldUp: { you: 27, them: 0 } },
    false,
    ["About 27 s of the meeting's sound was not transcribed: Zemly was held up, and more sound came at once than live transcription could take. The recording has it."],
  ],
  [
    "both sides' recordings",
    { ...NOTHING_LOST, recording: { you: 11.6, them: 0.6 } },
    true,
    ["About 12 s of your microphone could not be recorded.", "About 0.6 s of the computer's sound could not be recorded."],
  ],
] as const)("sound lost on its way, %s: the recap's lines", (_, lost, dual, lines) => {
  expect(soundLostLines(lost, dual, t)).toEqual(lines);
});

test.each([
  [
    "the sound system delivered nothing from the microphone twice, the recording holding both silences",
    [
      ["system_audio", { event: "gap", side: "you", seconds: 1.2 }],
      ["system_audio", { event: "started" }],
      ["system_audio", { event: "gap", side: "you", seconds: 10.4 }],
      ["recording", { at: "stop", target: "audio_you.mp3", soundSeconds: 80.4, wallSeconds: 80.4, unrecordedGapSeconds: { you: 0, them: 0 } }],
    ],
    "About 12 s of your microphone could not be recorded.",
  ],
  [
    "the machine stopped 6 minutes and nothing after the wake reached the recording: the gap's silence never came, and is counted once, not again in the recording's shortfall",
    [
      ["system_audio", { event: "gap", side: "them", seconds: 360 }],
      ["recording", { at: "stop", target: "audio_them.mp3", soundSeconds: 15.2, wallSeconds: 461.2, unrecordedGapSeconds: { you: 0, them: 360 } }],
    ],
    "About 446 s of the computer's sound could not be recorded.",
  ],
  [
    "the computer's recording got less sound than its time from its first sound to the stop",
    [["recording", { at: "stop", target: "audio_you.mp3", soundSeconds: 80.1, wallSeconds: 80.4 }], ["recording", { at: "stop", target: "audio_them.mp3", soundSeconds: 77.3, wallSeconds: 80.4 }]],
    "About 3 s of the computer's sound could not be recorded.",
  ],
] as const)("a recording with a hole (%s) is never called saved: the recap says how much is missing", (_, records, line) => {
  const soundLost = records.reduce((lost, [type, data]) => addLost(lost, lossOf(type, data) ?? NOTHING_LOST), NOTHING_LOST);
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason: null, yourLang: "no", transcriptWritten: true, files: [], connectionLost: false, soundLost, dual: true };
  renderInShell(<RecapDialog {...props} unsavedFiles={[]} waitingFiles={[]} trouble={undefined} onOpenFolder={vi.fn(async () => null)} onClose={vi.fn()} />);
  const dialog = screen.getByRole("dialog", { name: "Meeting saved with sound missing" });
  expect([dialog.textContent!.includes("✓"), dialog.textContent!.includes(line)]).toEqual([false, true]);
});

test("sound the live text missed while the connection was gone, what it dropped after Zemly was held up and captions that came late are told, each with its cause, and the meeting is still saved whole", () => {
  const soundLost = addLost(NOTHING_LOST, lossOf("transcription", { at: "stop", notTranscribedSeconds: { you: 14.9, them: 21.7 }, longestLateSeconds: { you: 12, them: 0 }, heldUpSeconds: { you: 0, them: 31 } })!);
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason: null, yourLang: "no", transcriptWritten: true, files: [], connectionLost: true, soundLost, dual: true };
  renderInShell(<RecapDialog {...props} unsavedFiles={[]} waitingFiles={[]} trouble={undefined} onOpenFolder={vi.fn(async () => null)} onClose={vi.fn()} />);
  const text = screen.getByRole("dialog", { name: "Meeting saved" }).textContent!;
  expect(
    [
      "About 15 s of your microphone was not transcribed while the connection was gone",
      "About 22 s of the computer's sound was not transcribed while the connection was gone",
      "About 31 s of the computer's sound was not transcribed: Zemly was held up",
      "Some captions came up to 12 s late",
    ].map((line) => text.includes(line)),
  ).toEqual([true, true, true, true]);
});

test("a folder that is not on disk is not offered to open", () => {
  const props = { folderName: "weekly_2026-03-05_090407", durationSeconds: 42, summaries: [], endReason: null, yourLang: "no", transcriptWritten: false, files: [], connectionLost: false, soundLost: NOTHING_LOST, dual: true };
  renderInShell(<RecapDialog {...props} unsavedFiles={["meeting.json"]} waitingFiles={["meeting.json"]} trouble="unwritable" onClose={vi.fn()} />);
  expect([screen.queryByRole("button", { name: "Open folder ↗" }), screen.getByRole("button", { name: "Close" }).textContent]).toEqual([null, "Close"]);
});

test("processing: the newest job of each folder, unless it is settled", () => {
  const job = (id: string, folderName: string, status: string) => ({ id, folderName, status, filename: `${id}.m4a`, progress: "" }) as UploadJob;
  const jobs = [job("a2", "a", "transcribing"), job("a1", "a", "queued"), job("b2", "b", "done"), job("b1", "b", "transcribing"), job("c", "c", "failed")];
  expect(processingJobs(jobs).map((j) => j.id)).toEqual(["a2"]);
});

test.each([false, true])("Home's meetings folder opens, or says where it is when nothing can open it (fails: %s)", async (fails) => {
  const platform = new MemoryPlatform();
  platform.openFails = fails;
  const Card = HOME_CARDS.find((card) => card.id === "meetings-folder")!.Component;
  renderInShell(
    <PlatformProvider platform={platform}>
      <Card />
    </PlatformProvider>,
  );
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open meetings folder" })));
  expect(platform.opened).toEqual(fails ? [] : ["Zemly/events"]);
  expect(screen.queryByRole("alert")?.textContent ?? null).toBe(
    fails ? "No program on this computer could open it. Open it yourself:/home/user/Documents/Zemly/events" : null,
  );
});

test.each([
  // [what, the folder's files (name, seconds of sound), the trace's starts (name, seconds after the meeting's start), what is short]
  ["whole to the second", [["audio_you.mp3", 59.6]], [["audio_you.mp3", 0]], []],
  ["the trace's start, not the meeting's", [["audio_you.mp3", 50]], [["audio_you.mp3", 10]], []],
  ["no start in the trace: the meeting's", [["audio_you.mp3", 50]], [], [["audio_you.mp3", 50, 60]]],
  ["started, never written", [], [["audio_them.mp3", 2]], [["audio_them.mp3", 0, 58]]],
  ["other files are no recordings", [["notes.txt", 1]], [], []],
] as [string, [string, number][], [string, number][], [string, number, number][]][])("short recordings: %s", (_, files, starts, short) => {
  const entries = files.map(([name, seconds]) => ({ name, isDirectory: false, isFile: true, size: seconds * 6_000 }));
  const found = shortRecordings(entries, new Map(starts.map(([name, after]) => [name, after * 1_000])), 0, 60_000);
  expect(found).toEqual(short.map(([file, seconds, recordedSeconds]) => ({ file, seconds, recordedSeconds })));
});
