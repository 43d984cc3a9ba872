// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { DirectAudioOptions } from "../../../audio/meetingSound";
import type { CaptureNode } from "../../../audio/recorder";
import { SideFeed } from "../../../audio/sideFeed";
import { Shell } from "../../../frame/Shell";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { serializeMeetingJson } from "../../../folder/meetingJson";
import { HELD_RETRY_MS } from "../../../folder/held";
import { UPDATE_FIRST_CHECK_MS } from "../../../settings/updateModel";
import { captureModule } from "../module";
import { distinctFolderName, derive, type SessionFacts } from "./derived";
import { MICROPHONES_EVERY_MS } from "./microphones";
import { CLEARED_UNSAVED_KEY, HELD_FILES_KEY, noteHeldFiles, noteMeeting, QUIT_UNSAVED_KEY, RAN_HERE_KEY } from "./meetingNotes";
import { QUIET_BEFORE_COMPLETING_MS } from "../../../folder/meetingEnd";

// The meeting's sound comes from the capture helper (the Chromium and application suites run it); here
// it opens at once, with nodes that take messages and carry no sound, and the recorders' worker has
// nothing to encode: it ends when told to, as the real one does. Its nodes count as closed: the
// session's stop closes them before the recorders stop.
// The sound's options are kept, so a test can hand the session parcels and trace what the sound traces.
// A test may hand the computer's side a feed of its own instead (`graph.them`).
const silentNode = () => ({ context: { state: "closed" }, port: { postMessage() {}, addEventListener() {}, removeEventListener() {}, start() {} } });
const graph = vi.hoisted(() => ({ options: undefined as DirectAudioOptions | undefined, them: undefined as CaptureNode | undefined }));
vi.mock("../../../audio/meetingSound", () => ({
  openDirectAudio: async (options: DirectAudioOptions) => {
    graph.options = options;
    return { node: silentNode(), themNode: options.dual ? (graph.them ?? silentNode()) : null, drainSystem: async () => undefined, stop: () => undefined };
  },
}));
class SilentWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  postMessage(message: { type?: string; pcmPort?: MessagePort }) {
    const stopped = () => this.onmessage?.({ data: { type: "stopped" } });
    if (message.type === "stop") queueMicrotask(stopped);
    if (message.type === "init" && message.pcmPort) message.pcmPort.onmessage = (event) => event.data?.type === "end" && stopped();
  }
  terminate() {}
}

let platform: MemoryPlatform;
let upload: ((value: unknown) => void) | undefined;
const busy = () => platform.callsOf("set_busy").map((args) => (args as { modules: string[] }).modules);
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  graph.them = undefined;
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 5, 9, 4, 7));
  platform = new MemoryPlatform()
    .handle("set_busy", () => null)
    .handle("set_unsaved", () => null)
    .handle("ai_status_get", () => ({ ready: true, reason: null, account: false }))
    .handle("calendar_linked_event", () => null)
    .handle("ai_live_start", () => null)
    .handle("ai_live_stop", () => null)
    .handle("ai_summarize", () => new Promise(() => undefined))
    .handle("storage_sync_status", () => ({ configured: true, signedIn: true, latched: null }))
    .handle("storage_sync_sweep", () => ({ status: "synced", uploaded: 0, failed: 0, code: null }))
    .handle("storage_sync_folder", () => new Promise((done) => (upload = done)));
  localStorage.clear();
  vi.stubGlobal("Worker", SilentWorker);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function openCapture() {
  render(
    <PlatformProvider platform={platform}>
      <Shell modules={[captureModule]} />
    </PlatformProvider>,
  );
  await wait(0);
  fireEvent.click(screen.getByRole("button", { name: "Start meeting" }));
  await wait(0);
}

/** The header's Start, then an online call in English on their side; answers the setup's Start. */
async function setUpMeeting(): Promise<HTMLButtonElement> {
  fireEvent.click(screen.getByRole("button", { name: "Start meeting" }));
  await wait(0);
  const setup = screen.getByRole("dialog", { name: "Meeting setup" });
  fireEvent.click(within(setup).getByRole("button", { name: "Online call" }));
  fireEvent.click(within(screen.getByRole("group", { name: "They speak" })).getByRole("button", { name: "EN" }));
  return within(setup).getByRole("button", { name: "Start meeting" }) as HTMLButtonElement;
}

/** The meeting set up as above, started. */
async function startMeeting() {
  fireEvent.click(await setUpMeeting());
  await wait(0);
}

const traceTypes = (name: string) => (platform.files.text(`Zemly/logs/${name}.jsonl`) ?? "").trim().split("\n").map((l) => JSON.parse(l).type);

test("busy from Start until the meeting has drained: the summary's 15 s, then the upload; the last set_busy [] after meeting_end", async () => {
  await openCapture();
  fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Weekly sync" } });
  await startMeeting();
  expect(busy()).toEqual([[], ["capture"]]);
  act(() => platform.fire("ai:live", { leg: "you", kind: "final", text: "Hello" }));
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(200); // ai_live_stop answers; 100 ms later the session is disconnected and the meeting over
  expect(platform.callsOf("storage_sync_folder")).toEqual([{ folder: "weekly-sync_2026-03-05_090407" }]);
  await wait(15_250); // the hanging summary's limit and the last pause: the captions end
  expect(traceTypes("weekly-sync_2026-03-05_090407")).toContain("meeting_end");
  expect(busy().at(-1)).toEqual(["capture"]); // the upload still runs
  await act(async () => upload!({ status: "synced", uploaded: 3, failed: 0, code: null }));
  expect(busy()).toEqual([[], ["capture"], []]);
  fireEvent.click(within(screen.getByRole("dialog", { name: "Meeting saved" })).getByRole("button", { name: "Close" }));
  expect(screen.getByRole("button", { name: "Clear" })).toBeTruthy();
});

test("End and quit during a meeting: the quit waits for the trace's last lines", async () => {
  await openCapture();
  fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Weekly sync" } });
  await startMeeting();
  // Each trace line takes a little while to reach the disk, as the shell's file writes do.
  const write = platform.files.writeTextFile.bind(platform.files);
  vi.spyOn(platform.files, "writeTextFile").mockImplementation(async (path, text, options) => {
    if (path.startsWith("Zemly/logs/")) await new Promise((done) => setTimeout(done, 20));
    return write(path, text, options);
  });
  let atQuit: string[] = [];
  platform.handle("quit_app", () => void (atQuit = (platform.files.text("Zemly/logs/weekly-sync_2026-03-05_090407.jsonl") ?? "").trim().split("\n")));
  act(() => platform.fire("menu:quit"));
  fireEvent.click(within(screen.getByRole("dialog", { name: "Quit Zemly" })).getByRole("button", { name: "End and quit" }));
  await wait(16_000); // the stop, the hanging summary's limit, the end of the captions
  await act(async () => upload!({ status: "synced", uploaded: 3, failed: 0, code: null }));
  await wait(1_000);
  expect(platform.callsOf("quit_app")).toHaveLength(1);
  const lines = atQuit.map((line) => JSON.parse(line) as { type: string; data: { busy?: boolean } });
  expect(lines.at(-1)?.type).toBe("shell_quit_app");
  expect(lines.filter((line) => line.type === "status").at(-1)?.data.busy).toBe(false);
});

test("a side lost mid-meeting: its warning goes with the meeting, and the recap says the transcript is incomplete", async () => {
  await openCapture();
  await startMeeting();
  act(() => platform.fire("ai:live", { leg: "you", kind: "final", text: "Hello" }));
  act(() => platform.fire("ai:live", { leg: "them", kind: "degraded", text: "Captions are paused until the connection to Google is back. The recording goes on" }));
  expect(screen.getByText("Captions are paused until the connection to Google is back. The recording goes on")).toBeTruthy();
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(15_500);
  const recap = screen.getByRole("dialog", { name: "Meeting saved" });
  expect(recap.textContent).toContain("Zemly lost the connection during the meeting, so the transcript misses what was said while it was gone.");
  fireEvent.click(within(recap).getByRole("button", { name: "Close" }));
  expect(screen.queryByText("Captions are paused until the connection to Google is back. The recording goes on")).toBeNull();
});

test.each([
  ["fails", () => Promise.reject("Google could not make the summary")],
  ["answers nothing", () => "  "],
])("a summary that %s: the recap says no summary came", async (_, answer) => {
  platform.handle("ai_summarize", answer);
  await openCapture();
  await startMeeting();
  act(() => platform.fire("ai:live", { leg: "you", kind: "final", text: "Hello" }));
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(1_000);
  expect(screen.getByRole("dialog", { name: "Meeting saved" }).textContent).toContain("No summary came for this meeting.");
});

test("sound lost on its way: the recap says how much of which side the recordings and the live text miss, each loss counted once, and does not call the meeting saved whole", async () => {
  platform.handle("ai_live_audio", () => new Promise(() => undefined)); // the first send never returns: what follows waits, then is dropped
  await openCapture();
  await startMeeting();
  const { onParcel, trace } = graph.options!;
  act(() => {
    for (let k = 0; k < 21; k++) onParcel("you", new Uint8Array(3_200));
    for (let k = 0; k < 10; k++) onParcel("them", new Uint8Array(3_200));
    platform.fire("meeting:system_status", JSON.stringify({ event: "gap", side: "you", seconds: 2.9 }));
    platform.fire("meeting:system_status", JSON.stringify({ event: "dropped", bytes: 19_200 }));
  });
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  act(() => {
    platform.fire("meeting:system_status", JSON.stringify({ event: "relayed", bytes: 960_000, droppedBytes: 19_200 }));
    // The microphone's gap never reached its recording: counted from the gap's line, not again in the recording's shortfall.
    trace("recording", { at: "stop", target: "audio_you.mp3", soundSeconds: 61.1, wallSeconds: 64, unrecordedGapSeconds: { you: 2.9, them: 0 } });
    trace("recording", { at: "stop", target: "audio_them.mp3", soundSeconds: 61.4, wallSeconds: 64 });
  });
  await wait(31_000); // the parcels' 15 s, the hanging summary's limit, the end of the captions
  expect(screen.getByRole("dialog", { name: "Meeting saved with sound missing" }).textContent).toContain(
    [
      "About 3 s of your microphone could not be recorded.",
      "About 3 s of the computer's sound could not be recorded.",
      "About 2 s of your microphone did not reach live transcription.",
      "About 1 s of the computer's sound did not reach live transcription.",
    ].join(""),
  );
});

test("a recording short of the meeting's running time: the recap says how much of which side is missing, under its own heading", async () => {
  const them = new SideFeed();
  graph.them = them;
  await openCapture();
  await startMeeting();
  act(() => them.push(new Int16Array(24_000 * 55)));
  await wait(60_000); // 60 s of meeting, 55 s of the computer's sound
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(31_000);
  const recap = screen.getByRole("dialog", { name: "Meeting saved with sound missing" });
  expect(recap.textContent).toContain("About 5 s of the computer's sound could not be recorded.");
  expect(recap.textContent).not.toContain("✓");
});

test("the recap's heading waits for the recordings' last writes: saving until they are on disk, then saved", async () => {
  // The worker's last chunk goes out as the feed marks the run's end; the disk takes it slowly.
  class LastChunkWorker extends SilentWorker {
    postMessage(message: { type?: string; pcmPort?: MessagePort }) {
      if (message.type !== "init" || !message.pcmPort) return super.postMessage(message);
      message.pcmPort.onmessage = (event) => {
        if (event.data?.type !== "end") return;
        this.onmessage?.({ data: { type: "chunk", bytes: new Uint8Array(9).buffer } });
        this.onmessage?.({ data: { type: "stopped" } });
      };
    }
  }
  vi.stubGlobal("Worker", LastChunkWorker);
  let land!: () => void;
  const landed = new Promise<void>((done) => (land = done));
  const write = platform.files.writeFile.bind(platform.files);
  vi.spyOn(platform.files, "writeFile").mockImplementation(async (path, ...rest) => {
    if (path.endsWith("audio_them.mp3")) await landed;
    return write(path, ...rest);
  });
  const them = new SideFeed();
  graph.them = them;
  await openCapture();
  await startMeeting();
  act(() => them.push(new Int16Array(24_000)));
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(31_000);
  expect(screen.getByRole("dialog", { name: "Saving the meeting…" })).toBeTruthy();
  land();
  await wait(0);
  expect(screen.getByRole("dialog", { name: "Meeting saved" }).textContent).toContain("audio_them.mp3");
});

test.each([
  ["set back an hour", -3_600_000],
  ["set forward an hour", 3_600_000],
])("the wall clock %s during a meeting: its length stays what it ran, on Home, in meeting.json, the recap and the recordings", async (_, step) => {
  const them = new SideFeed();
  graph.them = them;
  await openCapture();
  fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Weekly sync" } });
  await startMeeting();
  act(() => them.push(new Int16Array(24_000 * 121)));
  await wait(80_000);
  vi.setSystemTime(Date.now() + step);
  await wait(40_000);
  fireEvent.click(screen.getByRole("button", { name: "Home" }));
  expect(within(screen.getByRole("region", { name: "Current meeting" })).getByText("2:00")).toBeTruthy();
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(31_000);
  const recap = screen.getByRole("dialog", { name: "Meeting saved" });
  expect(within(recap).getByTestId("recap-meta").textContent).toBe("2:00");
  const record = JSON.parse(platform.files.text("Zemly/events/weekly-sync_2026-03-05_090407/meeting.json")!);
  // Its end is as far from its start as it ran, never before it.
  expect([record.durationSeconds, Date.parse(record.endedAt) - Date.parse(record.startedAt)]).toEqual([120, expect.closeTo(120_000, -3)]);
});

test("the microphones are the sound server's as they come and go, twins apart; the choice goes to the helper by its source name; meeting.json names the microphone recorded", async () => {
  let listed = [
    { name: "alsa_input.usb-a", description: "USB Headset" },
    { name: "alsa_input.usb-b", description: "USB Headset" },
  ];
  platform.handle("meeting_microphones", () => listed);
  await openCapture();
  const start = await setUpMeeting();
  const select = () => screen.getByRole("combobox", { name: "Microphone" }) as HTMLSelectElement;
  const options = () => [...select().options].map((option) => `${option.value}=${option.textContent}`);
  expect(options()).toEqual(["=System default", "alsa_input.usb-a=USB Headset (alsa_input.usb-a)", "alsa_input.usb-b=USB Headset (alsa_input.usb-b)"]);
  expect(select().value).toBe(""); // nothing chosen: the system's default at Start
  fireEvent.change(select(), { target: { value: "alsa_input.usb-b" } });
  listed = [listed[0], { name: "alsa_input.dock", description: "Dock Mic" }];
  await wait(MICROPHONES_EVERY_MS);
  expect(options()).toEqual([
    "=System default",
    "alsa_input.usb-a=USB Headset (alsa_input.usb-a)",
    "alsa_input.dock=Dock Mic",
    "alsa_input.usb-b=USB Headset (alsa_input.usb-b) — not connected",
  ]);
  expect(select().value).toBe("alsa_input.usb-b");

  fireEvent.click(start);
  await wait(0);
  expect(graph.options!.mic).toBe("alsa_input.usb-b");
  const folder = "Zemly/events/capture_2026-03-05_090410"; // started after the list's second look
  const micDevice = () => JSON.parse(platform.files.text(`${folder}/meeting.json`) ?? "{}").micDevice;
  const recorded = (description: string) => ({ name: description, description, chosen: false });
  act(() => graph.options!.onSound({ trouble: { you: null, them: null }, mic: recorded("USB Headset"), lastMic: recorded("USB Headset") }));
  await wait(1_000);
  expect(micDevice()).toBe("USB Headset");
  expect(screen.getByText("The microphone you chose is not connected. Zemly records “USB Headset” instead.")).toBeTruthy();
  act(() => graph.options!.onSound({ trouble: { you: "no-mic", them: null }, mic: null, lastMic: recorded("USB Headset") }));
  act(() => graph.options!.onSound({ trouble: { you: null, them: null }, mic: recorded("Dock Mic"), lastMic: recorded("Dock Mic") }));
  await wait(1_000);
  expect(micDevice()).toBe("Dock Mic");
});

test("the headphones hint of an online call draws its glyph from the icon set, not from an emoji font", async () => {
  await openCapture();
  await startMeeting();
  const hint = screen.getByText(/Headphones — otherwise your mic picks up/);
  expect(hint.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
  expect(hint.querySelector("svg.lucide-headphones")?.getAttribute("aria-hidden")).toBe("true");
});

test("a meeting folder that cannot be written: the live view says so at the first failed write; the recap names what waits and offers no folder; Clear anyway drops it", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const folder = "Zemly/events/weekly-sync_2026-03-05_090407";
  const mkdirs = vi.spyOn(platform.files, "mkdir");
  platform.files.fail("mkdir", folder, { times: Infinity, error: `fs: ${folder}: Read-only file system` });
  await openCapture();
  fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Weekly sync" } });
  await startMeeting();
  await wait(1_000); // the first meeting.json write
  const alert = () => screen.queryAllByRole("alert").map((line) => line.textContent);
  expect(alert()).toEqual(["Zemly cannot write into the meeting's folder. Not saved yet: meeting.json. Zemly keeps them and tries again."]);
  act(() => platform.fire("ai:live", { leg: "you", kind: "final", text: "Hello" }));
  fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "Budget" } });
  await wait(1_000);
  expect(alert()).toEqual(["Zemly cannot write into the meeting's folder. Not saved yet: transcript.txt, notes.txt, meeting.json. Zemly keeps them and tries again."]);
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(15_500);
  const recap = screen.getByRole("dialog", { name: "Meeting not fully saved" });
  expect(within(recap).getByRole("alert").textContent).toBe("Zemly cannot write into the meeting's folder. Not saved yet: transcript.txt, notes.txt, meeting.json. Zemly keeps them and tries again.");
  expect(within(recap).queryByRole("button", { name: "Open folder ↗" })).toBeNull();
  fireEvent.click(within(recap).getByRole("button", { name: "Close" }));
  // Noted as they wait, so a Zemly ended now still says at its next start what is missing.
  expect(JSON.parse(localStorage.getItem(HELD_FILES_KEY)!)).toEqual({ "weekly-sync_2026-03-05_090407": ["transcript.txt", "notes.txt", "meeting.json"] });
  fireEvent.click(screen.getByRole("button", { name: "Clear" }));
  const ask = screen.getByRole("dialog", { name: "Not saved yet" });
  expect(ask.textContent).toContain("Not on disk yet: transcript.txt, notes.txt, meeting.json. Clear throws them away.");
  fireEvent.click(within(ask).getByRole("button", { name: "Clear anyway" }));
  await wait(0);
  // The next start says the meeting was cleared, not that it stopped unexpectedly.
  expect(JSON.parse(localStorage.getItem(CLEARED_UNSAVED_KEY)!)).toEqual(["weekly-sync_2026-03-05_090407"]);
  expect(localStorage.getItem(HELD_FILES_KEY)).toBe("{}");
  const tries = mkdirs.mock.calls.filter(([path]) => path === folder).length;
  await wait(10_000);
  expect([alert(), mkdirs.mock.calls.filter(([path]) => path === folder).length]).toEqual([[], tries]);
});

test("the disk full at the stop: the window says what is not saved yet, Clear asks first, and once there is room it is written and the recap says saved", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const folder = "Zemly/events/weekly-sync_2026-03-05_090407";
  let full = false;
  platform.files.fail("writeTextFile", (path) => full && path.startsWith(folder), { times: Infinity, error: "fs: No space left on device" });
  await openCapture();
  fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Weekly sync" } });
  await startMeeting();
  act(() => platform.fire("ai:live", { leg: "you", kind: "final", text: "Hello" }));
  await wait(1_000);
  full = true;
  act(() => platform.fire("ai:live", { leg: "them", kind: "final", text: "Hi" }));
  fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "Budget" } });
  expect((screen.getByLabelText("Meeting title") as HTMLInputElement).readOnly).toBe(true);
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(15_500);
  const line = "The disk is full. Not saved yet: transcript.txt, notes.txt, meeting.json. Zemly keeps them and saves them when there is room.";
  const recap = screen.getByRole("dialog", { name: "Meeting not fully saved" });
  expect(within(recap).getByRole("alert").textContent).toBe(line);
  fireEvent.click(within(recap).getByRole("button", { name: "Close" }));
  expect(screen.getByRole("alert").textContent).toBe(line);
  fireEvent.click(screen.getByRole("button", { name: "Clear" }));
  fireEvent.click(within(screen.getByRole("dialog", { name: "Not saved yet" })).getByRole("button", { name: "Keep them" }));
  expect(screen.getByRole("alert").textContent).toBe(line);
  // The native side hears of it: a quit or a close asks first.
  expect(platform.callsOf("set_unsaved").at(-1)).toEqual({ modules: ["capture"] });
  full = false;
  await wait(HELD_RETRY_MS);
  expect(platform.callsOf("set_unsaved").at(-1)).toEqual({ modules: [] });
  expect(platform.files.text(`${folder}/transcript.txt`)).toMatch(/YOU: Hello\n.*THEM: Hi\n$/);
  expect(platform.files.text(`${folder}/notes.txt`)).toMatch(/\] Budget\n$/);
  expect(JSON.parse(platform.files.text(`${folder}/meeting.json`)!)).toMatchObject({ name: "Weekly sync", endedAt: expect.any(String) });
  expect([...platform.files.files.keys()].filter((path) => path.endsWith(".tmp"))).toEqual([]);
  expect(screen.queryByRole("alert")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Clear" }));
  expect(screen.queryByRole("dialog", { name: "Not saved yet" })).toBeNull();
});

test("Clear while the meeting drains ends the busy state at once; the upload goes on", async () => {
  await openCapture();
  await startMeeting();
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(200);
  expect(busy().at(-1)).toEqual(["capture"]);
  fireEvent.click(screen.getByRole("button", { name: "Clear" }));
  await wait(0);
  expect(busy().at(-1)).toEqual([]);
  expect(upload).toBeDefined();
});

test("Cancel while the start asks the native side: nothing starts, no error, not busy", async () => {
  let answer!: (value: unknown) => void;
  platform.handle("ai_status_get", () => new Promise((done) => (answer = done)));
  await openCapture();
  await act(async () => answer({ ready: true, reason: null, account: false })); // readiness
  await startMeeting();
  fireEvent.click(screen.getAllByRole("button", { name: "Cancel" })[0]);
  await act(async () => answer({ ready: true, reason: null, account: false }));
  await wait(1_000);
  expect([platform.callsOf("ai_live_start"), screen.queryByRole("alert"), busy().at(-1)]).toEqual([[], null, []]);
});

const paths = (prefix: string) => [...platform.files.files.keys()].filter((path) => path.startsWith(prefix)).sort();

test("a start that never goes live leaves no meeting behind and the notes in their draft; Start pressed twice is one start", async () => {
  platform.handle("ai_status_get", () => ({ ready: true, reason: null, account: true })).handle("zemly_account_get", () => {
    throw "This computer is not connected to the Zemly account. Press Connect in Settings";
  });
  await openCapture();
  fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Weekly sync" } });
  fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "Budget" } });
  await startMeeting();
  await wait(2_000);
  expect(screen.getByRole("alert").textContent).toContain("This computer is not connected to the Zemly account. Press Connect in Settings");
  expect(paths("Zemly/events")).toEqual([]);
  expect(platform.files.text("Zemly/notes-draft.txt")).toMatch(/^\[\d\d:\d\d:\d\d\] Budget\n$/);

  // Set up now; the setup's Start pressed twice before the window draws again.
  platform.handle("ai_status_get", () => ({ ready: true, reason: null, account: false }));
  // Nothing names a meeting that never went live; its start's lines are in the day log.
  expect(paths("Zemly/logs/weekly-sync")).toEqual([]);
  expect(traceTypes("app_2026-03-05")).toEqual(expect.arrayContaining(["session_start", "session", "relay_state"]));
  fireEvent.click(screen.getByRole("button", { name: "Start meeting" }));
  await wait(0);
  const start = within(screen.getByRole("dialog", { name: "Meeting setup" })).getByRole("button", { name: "Start meeting" });
  act(() => {
    fireEvent.click(start);
    fireEvent.click(start);
  });
  await wait(0); // live
  await wait(1_000); // meeting.json 500 ms later
  const folder = "Zemly/events/weekly-sync_2026-03-05_090409";
  expect(platform.callsOf("ai_live_start")).toHaveLength(1);
  expect(paths("Zemly/logs/weekly-sync")).toEqual(["Zemly/logs/weekly-sync_2026-03-05_090409.jsonl"]);
  // Only the meeting that went live is noted as this computer's own.
  expect(JSON.parse(localStorage.getItem(RAN_HERE_KEY)!)).toEqual(["weekly-sync_2026-03-05_090409"]);
  expect(paths("Zemly/events")).toEqual([`${folder}/meeting.json`, `${folder}/notes.txt`]);
  expect(platform.files.text(`${folder}/notes.txt`)).toContain("Budget");
});

test("a second meeting started without Clear is filed under its own title; once that is typed the notes field is the second meeting's", async () => {
  await openCapture();
  fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "First" } });
  await startMeeting();
  fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "Budget" } });
  expect((screen.getByLabelText("Meeting title") as HTMLInputElement).readOnly).toBe(true);
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(1_000);
  fireEvent.click(within(screen.getByRole("dialog", { name: "Meeting saved" })).getByRole("button", { name: "Close" }));
  // Until a title is typed the notes are the ended meeting's, and the field says so.
  expect(screen.getByText(/These notes go to “First”, which has ended/)).toBeTruthy();
  // A browser leaves a read-only field as it is, whatever is typed.
  const title = screen.getByLabelText("Meeting title") as HTMLInputElement;
  expect(title.readOnly).toBe(false);
  fireEvent.change(title, { target: { value: "Second" } });
  expect(screen.queryByText(/These notes go to/)).toBeNull();
  fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "Agenda for two" } });
  await wait(1_000);
  const firstNotes = paths("Zemly/events").find((path) => path.startsWith("Zemly/events/first_") && path.endsWith("/notes.txt"))!;
  expect(platform.files.text(firstNotes)).toContain("Budget");
  expect(platform.files.text(firstNotes)).not.toContain("Agenda for two");
  await startMeeting();
  await wait(1_000);
  const second = paths("Zemly/events").filter((path) => !path.startsWith("Zemly/events/first_"));
  expect(second).toEqual(["Zemly/events/second_2026-03-05_090409/meeting.json", "Zemly/events/second_2026-03-05_090409/notes.txt"]);
  expect(JSON.parse(platform.files.text(second[0])!).name).toBe("Second");
  expect(platform.files.text(second[1])).toContain("Agenda for two");
  expect(platform.files.text(second[1])).not.toContain("Budget");
  const session = (platform.files.text("Zemly/logs/second_2026-03-05_090409.jsonl") ?? "").split("\n").find((line) => line.includes('"type":"session"'));
  expect(JSON.parse(session!).data.eventName).toBe("Second");
});

/** The text of the home page's card of the meetings found cut off, once the page has started. */
async function cutOffCard(): Promise<string | null> {
  render(
    <PlatformProvider platform={platform}>
      <Shell modules={[captureModule]} />
    </PlatformProvider>,
  );
  await wait(0);
  return screen.getByRole("region", { name: "Meeting cut off" }).textContent;
}

test("a meeting cut off before this page started: its end is completed from its files, and the home page says what was kept", async () => {
  const folder = "Zemly/events/cut-off_2026-03-05_085000";
  await platform.files.mkdir(folder, { recursive: true });
  await platform.files.writeTextFile(`${folder}/meeting.json`, serializeMeetingJson({ name: "Cut off", startedAt: new Date(Date.now() - 847_000).toISOString() }));
  await platform.files.writeTextFile(`${folder}/notes.txt`, "[08:50:05] Kept\n");
  noteMeeting(localStorage, RAN_HERE_KEY, "cut-off_2026-03-05_085000"); // its page died on this computer
  expect(await cutOffCard()).toBe("Meeting cut offCut offOpen folder ↗It stopped unexpectedly at 09:04. Kept what reached the disk: meeting.json, notes.txt.");
  expect(JSON.parse(platform.files.text(`${folder}/meeting.json`)!)).toMatchObject({ endedAt: new Date().toISOString(), durationSeconds: 847 });
});

test("meetings cut off before this page started: quit or cleared by the user while writes waited, or ended (a logout) with files waiting, each says so and names what is missing; one that ran elsewhere waits for its files to be quiet", async () => {
  const meetings = [
    ["cut-off_2026-03-05_085000", "Cut off"],
    ["quit_2026-03-05_085000", "Quit"],
    ["cleared_2026-03-05_085000", "Cleared"],
    ["ended_2026-03-05_085000", "Ended"],
  ];
  const writtenAt = new Date();
  for (const [name, title] of meetings) {
    const folder = `Zemly/events/${name}`;
    await platform.files.mkdir(folder, { recursive: true });
    await platform.files.writeTextFile(`${folder}/meeting.json`, serializeMeetingJson({ name: title, startedAt: new Date(Date.now() - 847_000).toISOString() }));
    await platform.files.writeTextFile(`${folder}/notes.txt`, "[08:50:05] Kept\n");
  }
  // All but the first ran here: the user quit on one and cleared another while their writes waited
  // for the disk, and Zemly was ended while the last one's notes waited. They need no quiet; the
  // first one's files must have been quiet long enough not to be another Zemly's meeting still running.
  for (const [name] of meetings.slice(1)) noteMeeting(localStorage, RAN_HERE_KEY, name);
  noteMeeting(localStorage, QUIT_UNSAVED_KEY, "quit_2026-03-05_085000");
  noteMeeting(localStorage, CLEARED_UNSAVED_KEY, "cleared_2026-03-05_085000");
  noteHeldFiles(localStorage, { "quit_2026-03-05_085000": ["notes.txt", "meeting.json"], "ended_2026-03-05_085000": ["notes.txt"] });
  vi.setSystemTime(writtenAt.getTime() + QUIET_BEFORE_COMPLETING_MS);
  const card = await cutOffCard();
  for (const part of [
    "Cut offOpen folder ↗It stopped unexpectedly at 09:04. Kept what reached the disk: meeting.json, notes.txt.",
    "QuitOpen folder ↗Zemly was quit before all of it was on disk. Kept what reached the disk by 09:04: meeting.json, notes.txt.Not on disk: what was written last to notes.txt, meeting.json.",
    "ClearedOpen folder ↗Cleared off the screen before all of it was on disk. Kept what reached the disk by 09:04: meeting.json, notes.txt.",
    "EndedOpen folder ↗Zemly ended at 09:04 while some of its files still waited for the disk. Kept what reached the disk: meeting.json, notes.txt.Not on disk: what was written last to notes.txt.",
  ])
    expect(card).toContain(part);
  expect(JSON.parse(platform.files.text("Zemly/events/cut-off_2026-03-05_085000/meeting.json")!)).toMatchObject({ endedAt: writtenAt.toISOString(), durationSeconds: 847 });
  expect([RAN_HERE_KEY, QUIT_UNSAVED_KEY, CLEARED_UNSAVED_KEY, HELD_FILES_KEY].map((key) => localStorage.getItem(key))).toEqual([null, null, null, null]);
});

test("a meeting whose page died with sound not yet written: the card and the meeting's trace name each recording that is short, and never call it kept", async () => {
  const name = "cut-off_2026-03-05_090338";
  const folder = `Zemly/events/${name}`;
  const trace = `Zemly/logs/${name}.jsonl`;
  const start = Date.now() - 29_000;
  const line = (after: number, type: string, data: unknown) => `${JSON.stringify({ t: new Date(start + after).toISOString(), type, data })}\n`;
  await platform.files.mkdir(folder, { recursive: true });
  await platform.files.mkdir("Zemly/logs", { recursive: true });
  await platform.files.writeTextFile(`${folder}/meeting.json`, serializeMeetingJson({ name: "Cut off", startedAt: new Date(start).toISOString(), dual: true }));
  // The recordings started 1.3 s after the start (the meeting went live then); the page died at
  // the end of the 29th second with half of each recording still in its encoder, and the
  // transcript is the last file written (now).
  // A second run of the microphone's recorder (another device) adds to the same file.
  const starts = [line(1_300, "recording", { at: "start", target: "audio_you.mp3" }), line(1_300, "recording", { at: "start", target: "audio_them.mp3" }), line(9_000, "recording", { at: "start", target: "audio_you.mp3" })];
  await platform.files.writeTextFile(trace, line(0, "session", {}) + starts.join(""));
  await platform.files.writeFile(`${folder}/audio_you.mp3`, new Uint8Array(14 * 6_000));
  await platform.files.writeFile(`${folder}/audio_them.mp3`, new Uint8Array(27.5 * 6_000));
  await platform.files.writeTextFile(`${folder}/transcript.txt`, "[09:04:05] THEM: the last line\n");
  noteMeeting(localStorage, RAN_HERE_KEY, name); // its page died on this computer
  expect(await cutOffCard()).toBe(
    "Meeting cut offCut offOpen folder ↗It stopped unexpectedly at 09:04. Kept what reached the disk: audio_them.mp3, meeting.json, transcript.txt.Only part of the sound reached the disk: audio_you.mp3: 14 s of 28 s.",
  );
  const added = platform.files.text(trace)!.split("\n").filter(Boolean).slice(4).map((text) => JSON.parse(text));
  expect(added).toEqual([{ t: new Date().toISOString(), type: "recording_short", data: { file: "audio_you.mp3", seconds: 14, recordedSeconds: 27.7 } }]);
});

test("the derived stage of a meeting", () => {
  const base: SessionFacts = { state: "disconnected", phase: "live", started: true, wentLive: true, stickyEventId: "e", captionsDone: false, rollupDone: false, drainPassed: false, syncing: false };
  const pick = (f: Partial<SessionFacts>) => {
    const d = derive({ ...base, ...f });
    return [d.busy, d.draining, d.statusWord, d.stopWord];
  };
  expect(pick({ state: "connecting", wentLive: false })).toEqual([true, false, "capture.status.starting", "capture.header.cancel"]);
  expect(pick({ state: "live" })).toEqual([true, false, "live", "capture.header.stop"]);
  expect(pick({ phase: "finalizing" })).toEqual([true, true, "capture.status.finalizing", null]);
  expect(pick({ phase: "ended", rollupDone: true })).toEqual([false, false, null, null]);
  expect(pick({ phase: "ended", rollupDone: true, syncing: true })).toEqual([true, true, "capture.status.finalizing", null]);
  expect(pick({ drainPassed: true })).toEqual([false, false, null, null]);
  expect(pick({ wentLive: false })).toEqual([false, false, null, null]); // a start that never went live is not a meeting
});

test("two meetings started in the same second get distinct folders of the same shape", () => {
  const at = new Date(2026, 2, 5, 9, 4, 7);
  const taken = new Set([distinctFolderName("Weekly sync", at, new Set())]);
  const second = distinctFolderName("Weekly sync", at, taken);
  taken.add(second);
  expect([...taken, distinctFolderName("Weekly sync", at, taken)]).toEqual(["weekly-sync_2026-03-05_090407", "weekly-sync-2_2026-03-05_090407", "weekly-sync-3_2026-03-05_090407"]);
});

test("while an update installs and the new version starts, the setup's Start is refused and says why", async () => {
  platform.handle("check_update", () => ({ version: "2.0.0", notes: null }))
    // It installs and the application starts again: it never answers.
    .handle("apply_update", () => new Promise(() => undefined));
  await openCapture();
  const start = await setUpMeeting();
  const setup = screen.getByRole("dialog", { name: "Meeting setup" });
  expect(start.disabled).toBe(false);

  await wait(UPDATE_FIRST_CHECK_MS);
  fireEvent.click(screen.getByRole("button", { name: "Update" }));
  await wait(0);
  // Still downloading: a meeting started now makes the install wait for it, so Start stays.
  act(() => platform.fire("update:progress", { downloaded: 262_144, total: 1_000_000 }));
  expect(start.disabled).toBe(false);
  act(() => platform.fire("update:progress", { downloaded: 1_000_000, total: 1_000_000 }));
  expect(screen.getByText("Installing…")).toBeTruthy();
  expect(start.disabled).toBe(true);
  const why = "Zemly is installing an update and starts again in a moment. Start the meeting once it is back.";
  expect(within(setup).getByText(why)).toBeTruthy();
  fireEvent.click(start);
  await wait(0);
  act(() => platform.fire("update:starting", { version: "2.0.0" }));
  expect(start.disabled).toBe(true);
  expect(platform.callsOf("ai_live_start")).toEqual([]);
  expect(platform.callsOf("set_busy").flatMap((args) => (args as { modules: string[] }).modules)).toEqual([]);
});
