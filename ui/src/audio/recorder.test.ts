import { afterEach, expect, test, vi } from "vitest";
import type { SavedFile } from "../folder/files";
import { MemoryFiles } from "../platform/memory";
import { Mp3ChunkEncoder } from "./mp3Chunks";
import { AudioRecorder, type CaptureNode, type RecorderWorker } from "./recorder";

/** A worker that posts what the test tells it to, as the real one would. */
class ScriptedWorker implements RecorderWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  received: unknown[] = [];
  terminated = false;
  postMessage(message: unknown) {
    this.received.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  send(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
  chunk(...bytes: number[]) {
    this.send({ type: "chunk", bytes: Uint8Array.from(bytes).buffer });
  }
}

/** A capture node whose processor answers a flush at once, or when told (`hold`). */
class FakeNode implements CaptureNode {
  context = { state: "running" };
  hold = false;
  private listeners = new Set<(event: MessageEvent) => void>();
  port = {
    postMessage: vi.fn((message: unknown) => {
      if ((message as { type?: string }).type === "flush" && !this.hold) this.answer();
    }),
    addEventListener: (_type: "message", listener: (event: MessageEvent) => void) => void this.listeners.add(listener),
    removeEventListener: (_type: "message", listener: (event: MessageEvent) => void) => void this.listeners.delete(listener),
    start: () => undefined,
  };
  answer() {
    for (const listener of [...this.listeners]) listener({ data: { type: "flushed" } } as MessageEvent);
  }
}

const node = new FakeNode();
const settle = () => new Promise((done) => setTimeout(done, 0));

afterEach(() => vi.restoreAllMocks());

test("chunks append in order; a failed append drops that chunk only; the last chunk at stop is kept", async () => {
  const files = new MemoryFiles();
  const traced: unknown[] = [];
  const workers: ScriptedWorker[] = [];
  const saved: SavedFile[] = [];
  vi.spyOn(console, "error").mockImplementation(() => {});
  const recorder = new AudioRecorder(files, (type, data) => traced.push([type, data]), (p) => saved.push(p), () => {
    const w = new ScriptedWorker();
    workers.push(w);
    return w;
  }, () => 0);
  const folder = "Zemly/events/sync_2026-03-05_090407";
  recorder.setMeeting(folder, "audio_you.mp3");
  const run = recorder.start(node, "audio_you.mp3");
  expect(workers[0].received[0]).toMatchObject({ type: "init" });
  expect(node.port.postMessage.mock.calls[0][0]).toMatchObject({ type: "attach-recorder-port" });
  workers[0].chunk(1, 2);
  await settle();
  files.fail("writeFile", `${folder}/audio_you.mp3`);
  workers[0].chunk(3);
  workers[0].chunk(4);
  await settle();
  run.stop();
  await settle();
  expect(workers[0].received.at(-1)).toEqual({ type: "stop" });
  workers[0].chunk(5, 6); // the flushed rest, after "stop"
  workers[0].send({ type: "stopped" });
  await settle();
  expect([...files.files.get(`${folder}/audio_you.mp3`)!]).toEqual([1, 2, 4, 5, 6]);
  expect(workers[0].terminated).toBe(true);
  expect(traced).toEqual([
    ["recording", { at: "start", target: "audio_you.mp3" }],
    ["recording", { at: "error", target: "audio_you.mp3", stage: "write" }],
    ["recording", { at: "stop", target: "audio_you.mp3", bytes: 3, seconds: 0, writeErrors: 1 }],
  ]);
  const on = { path: `${folder}/audio_you.mp3`, failed: false };
  expect(saved).toEqual([{ path: undefined, failed: false }, on, { path: undefined, failed: true }, on, on]);
  expect(console.error).toHaveBeenCalledWith("[useAudioRecord] write failed:", expect.any(Error));
});

test.each([
  ["the recorder", () => {}],
  ["another writer, before the recorder's next chunk", (files: MemoryFiles, folder: string) => files.mkdir(folder, { recursive: true })],
  [
    "another writer, between the recorder's failed write and its look at the folder",
    (files: MemoryFiles, folder: string) =>
      files.fail("readDir", () => {
        void files.mkdir(folder, { recursive: true });
        return false;
      }),
  ],
  ["the recorder, with no folder above it that can be listed", (files: MemoryFiles) => files.fail("readDir", () => true, { times: Infinity })],
])("a folder removed during the meeting and made again by %s: the file goes on from the next chunk and counts as not saved", async (_, remake) => {
  const files = new MemoryFiles();
  const workers: ScriptedWorker[] = [];
  const saved: SavedFile[] = [];
  const recorder = new AudioRecorder(files, () => {}, (p) => saved.push(p), () => {
    const w = new ScriptedWorker();
    workers.push(w);
    return w;
  });
  const folder = "Zemly/events/m";
  recorder.setMeeting(folder, "audio_them.mp3");
  const run = recorder.start(node, "audio_them.mp3");
  workers[0].chunk(1);
  await settle();
  expect(saved.at(-1)).toEqual({ path: `${folder}/audio_them.mp3`, failed: false });
  files.removeTree(folder);
  await remake(files, folder);
  workers[0].chunk(2);
  await settle();
  run.stop();
  workers[0].chunk(3);
  await settle();
  expect([...files.files.get(`${folder}/audio_them.mp3`)!]).toEqual([2, 3]);
  // The first chunk is lost for good: later chunks that reach the disk do not make it saved again.
  expect(saved.at(-1)).toEqual({ path: `${folder}/audio_them.mp3`, failed: true });
});

test("a stop has the node hand the worker what it holds before the worker's stop; a node whose graph is closed is not waited for", async () => {
  const workers: ScriptedWorker[] = [];
  const recorder = new AudioRecorder(new MemoryFiles(), () => {}, () => {}, () => {
    const w = new ScriptedWorker();
    workers.push(w);
    return w;
  });
  recorder.setMeeting("Zemly/events/m", "audio_you.mp3");
  const held = new FakeNode();
  held.hold = true;
  recorder.start(held, "audio_you.mp3").stop();
  await settle();
  const sent = (n: FakeNode) => n.port.postMessage.mock.calls.map(([m]) => (m as { type: string }).type);
  expect([sent(held), workers[0].received.at(-1)]).toEqual([["attach-recorder-port", "flush"], expect.objectContaining({ type: "init" })]);
  held.answer();
  await settle();
  expect(workers[0].received.at(-1)).toEqual({ type: "stop" });

  const closed = new FakeNode();
  closed.hold = true;
  closed.context.state = "closed";
  recorder.start(closed, "audio_you.mp3").stop();
  await settle();
  expect([sent(closed), workers[1].received.at(-1)]).toEqual([["attach-recorder-port"], { type: "stop" }]);
});

test("a new capture node starts a second run on the same file and chain", async () => {
  const files = new MemoryFiles();
  const workers: ScriptedWorker[] = [];
  const recorder = new AudioRecorder(files, () => {}, () => {}, () => {
    const w = new ScriptedWorker();
    workers.push(w);
    return w;
  });
  recorder.setMeeting("Zemly/events/m", "audio_source.mp3");
  const first = recorder.start(node, "audio_source.mp3");
  workers[0].chunk(1);
  first.stop();
  const second = recorder.start(node, "audio_source.mp3");
  workers[1].chunk(2);
  workers[0].chunk(9); // the first run's last chunk comes late
  second.stop();
  await settle();
  expect([...files.files.get("Zemly/events/m/audio_source.mp3")!]).toEqual([1, 2, 9]);
});

test("the encoder writes bare 24 kHz mono MPEG-2 layer III frames at 48 kbps, no ID3 or Xing/Info", () => {
  const encoder = new Mp3ChunkEncoder();
  const seconds = 3;
  for (let f = 0; f < seconds * 50; f++) {
    encoder.encode(Int16Array.from({ length: 480 }, (_, k) => Math.round(8000 * Math.sin((2 * Math.PI * 440 * (f * 480 + k)) / 24_000))));
  }
  const body = encoder.drain();
  const all = new Uint8Array([...body, ...encoder.flush()]);
  expect(encoder.drain()).toHaveLength(0);
  const text = new TextDecoder("latin1").decode(all);
  expect(text.includes("ID3") || text.includes("Xing") || text.includes("Info")).toBe(false);
  // Frame header: sync, MPEG-2, layer III; bitrate index 6 (48 kbps), sample rate index 1 (24 kHz), mono.
  expect(all[0]).toBe(0xff);
  expect(all[1] & 0xfe).toBe(0xf2);
  expect(all[2] >> 4).toBe(6);
  expect((all[2] >> 2) & 3).toBe(1);
  expect(all[3] >> 6).toBe(3);
  // 48 kbps for 3 s is 18,000 bytes, plus the frames the encoder's delay adds.
  expect(all.length).toBeGreaterThanOrEqual(18_000);
  expect(all.length).toBeLessThan(18_000 + 6 * 144);
}, 30_000);

test("the MP3 is the same whether the recorder takes its frames 20 ms or 100 ms at a time, a short last piece included", () => {
  const samples = Int16Array.from({ length: 24_000 * 2 + 1_920 }, (_, k) => Math.round(8000 * Math.sin((2 * Math.PI * 440 * k) / 24_000)));
  const encode = (piece: number) => {
    const encoder = new Mp3ChunkEncoder();
    for (let at = 0; at < samples.length; at += piece) encoder.encode(samples.slice(at, at + piece));
    return [...encoder.flush()];
  };
  expect(encode(2_400)).toEqual(encode(480));
}, 30_000);
