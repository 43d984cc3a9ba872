import { afterEach, expect, test, vi } from "vitest";
import type { SavedFile } from "../folder/files";
import { MemoryFiles } from "../platform/memory";
import { Mp3ChunkEncoder } from "./mp3Chunks";
import { HELD_RETRY_MS } from "../folder/held";
import { AudioRecorder, RECORDER_END_LIMIT_MS, type CaptureNode, type RecorderRun, type RecorderWorker } from "./recorder";
import { SideFeed } from "./sideFeed";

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

/** A capture node whose processor marks a run's end when asked, or when told (`hold`). */
class FakeNode implements CaptureNode {
  context = { state: "running" };
  hold = false;
  private endedPort: MessagePort | undefined;
  port = {
    postMessage: vi.fn((message: unknown) => {
      const { type, endedPort } = message as { type?: string; endedPort?: MessagePort };
      if (type === "attach-recorder-port") this.endedPort = endedPort;
      if (type === "end-recorder" && !this.hold) this.markEnd();
    }),
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    start: () => undefined,
  };
  /** Marks the run's end on the worker's port, as the graph has it done when the meeting's sound ends. */
  markEnd() {
    this.endedPort?.postMessage({ type: "ended" });
    this.endedPort = undefined;
  }
}

/** Settles once what was posted on ports before it has been delivered. */
const portsDelivered = () =>
  new Promise<void>((done) => {
    const probe = new MessageChannel();
    probe.port1.onmessage = () => {
      probe.port1.close();
      done();
    };
    probe.port2.postMessage(null);
  });

const node = new FakeNode();
const settle = () => new Promise((done) => setTimeout(done, 0));

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

test("a chunk the disk does not take is kept with those after it and written in order once it does; a wait for the writes settles then", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const settle = () => vi.advanceTimersByTimeAsync(0);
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
  const path = `${folder}/audio_you.mp3`;
  recorder.setMeeting(folder, "audio_you.mp3");
  const run = recorder.start(node, "audio_you.mp3");
  expect(workers[0].received[0]).toMatchObject({ type: "init" });
  expect(node.port.postMessage.mock.calls[0][0]).toMatchObject({ type: "attach-recorder-port" });
  workers[0].chunk(1, 2);
  await settle();
  // The disk is full for the next three writes: each new chunk tries the held ones first.
  files.fail("writeFile", path, { times: 3, error: "fs: audio_you.mp3: No space left on device" });
  workers[0].chunk(3);
  workers[0].chunk(4);
  await settle();
  run.stop();
  workers[0].chunk(5, 6); // the rest, at the end
  workers[0].send({ type: "stopped" });
  await settle();
  expect([...files.files.get(path)!]).toEqual([1, 2]);
  expect(saved.at(-1)).toEqual({ path, failed: true, trouble: "full" });
  let written = false;
  void recorder.whenWritten().then(() => (written = true));
  await settle();
  expect(written).toBe(false);
  await vi.advanceTimersByTimeAsync(HELD_RETRY_MS);
  expect([...files.files.get(path)!]).toEqual([1, 2, 3, 4, 5, 6]);
  expect([saved.at(-1), written]).toEqual([{ path, failed: false }, true]);
  expect(workers[0].terminated).toBe(true);
  expect(traced).toEqual([
    ["recording", { at: "start", target: "audio_you.mp3" }],
    ["recording", { at: "error", target: "audio_you.mp3", stage: "write" }],
    ["recording", { at: "stop", target: "audio_you.mp3", bytes: 2, seconds: 0, writeErrors: 2 }],
  ]);
  expect(console.error).toHaveBeenCalledWith("[useAudioRecord] write failed:", expect.any(Error));
});

test("a chunk whose write failed half-way on a share that cannot take it back lands once: the file holds each chunk once when the share recovers", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  const files = new MemoryFiles();
  const worker = new ScriptedWorker();
  const saved: SavedFile[] = [];
  const recorder = new AudioRecorder(files, () => {}, (p) => saved.push(p), () => worker);
  const folder = "Zemly/events/m";
  const path = `${folder}/audio_them.mp3`;
  recorder.setMeeting(folder, "audio_them.mp3");
  recorder.start(node, "audio_them.mp3").stop();
  worker.chunk(1, 2, 3, 4);
  await vi.advanceTimersByTimeAsync(0);
  // The share takes half of each write, then fails it, and its take-back fails as well.
  const write = files.writeFile.bind(files);
  let failing = 2;
  vi.spyOn(files, "writeFile").mockImplementation(async (target, bytes, options) => {
    if (failing === 0) return write(target, bytes, options);
    failing -= 1;
    await write(target, bytes.subarray(0, bytes.length / 2), options);
    throw new Error(`fs: ${target}: Input/output error`);
  });
  worker.chunk(5, 6, 7, 8);
  worker.chunk(9, 10);
  worker.send({ type: "stopped" });
  await vi.advanceTimersByTimeAsync(0);
  expect(saved.at(-1)).toEqual({ path, failed: true, trouble: "unwritable" });
  await vi.advanceTimersByTimeAsync(2 * HELD_RETRY_MS);
  expect([...files.files.get(path)!]).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  expect(saved.at(-1)).toEqual({ path, failed: false });
});

test("a folder that cannot be written: the chunks are held and named unwritable until dropped, which tries them no more", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  const files = new MemoryFiles();
  const saved: SavedFile[] = [];
  const worker = new ScriptedWorker();
  const recorder = new AudioRecorder(files, () => {}, (p) => saved.push(p), () => worker);
  files.fail("mkdir", "Zemly/events/m", { times: Infinity, error: "fs: Zemly/events/m: Read-only file system" });
  recorder.setMeeting("Zemly/events/m", "audio_them.mp3");
  recorder.start(node, "audio_them.mp3").stop();
  worker.chunk(1);
  worker.send({ type: "stopped" });
  await vi.advanceTimersByTimeAsync(3 * HELD_RETRY_MS);
  expect(saved.at(-1)).toEqual({ path: undefined, failed: true, trouble: "unwritable" });
  const tries = vi.mocked(console.error).mock.calls.length;
  expect(tries).toBeGreaterThan(1);
  const written = recorder.whenWritten();
  recorder.drop();
  await written;
  await vi.advanceTimersByTimeAsync(3 * HELD_RETRY_MS);
  expect([vi.mocked(console.error).mock.calls.length, saved.at(-1)]).toEqual([tries, { path: undefined, failed: false }]);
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
])("a folder removed during the meeting and made again by %s: the file goes on from the next chunk, once, and counts as not saved", async (_, remake) => {
  const files = new MemoryFiles();
  const workers: ScriptedWorker[] = [];
  const saved: SavedFile[] = [];
  const stops: unknown[] = [];
  const trace = (_type: string, data?: unknown) => (data as { at?: string })?.at === "stop" && stops.push(data);
  const recorder = new AudioRecorder(files, trace, (p) => saved.push(p), () => {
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
  // The first chunk is lost for good: later chunks that reach the disk do not make it saved again,
  // and the run's end counts the append that found the file gone.
  expect(saved.at(-1)).toEqual({ path: `${folder}/audio_them.mp3`, failed: true });
  expect(stops).toEqual([{ at: "stop", target: "audio_them.mp3", bytes: 2, seconds: 0, writeErrors: 1 }]);
});

test.each([
  { name: "a node that marks it when asked", asked: true, stop: false, prepare: () => {} },
  { name: "a node whose graph marked it before closing", asked: false, stop: false, prepare: (n: FakeNode) => (n.markEnd(), (n.context.state = "closed")) },
  { name: "a node that does not answer", asked: true, stop: true, prepare: (n: FakeNode) => (n.hold = true) },
  { name: "a node whose graph closed unmarked", asked: false, stop: true, prepare: (n: FakeNode) => (n.context.state = "closed") },
])("a run's end, $name: the worker is told to stop only when no mark comes in time", async ({ asked, stop, prepare }) => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const worker = new ScriptedWorker();
  const recorder = new AudioRecorder(new MemoryFiles(), () => {}, () => {}, () => worker);
  recorder.setMeeting("Zemly/events/m", "audio_you.mp3");
  const fake = new FakeNode();
  const run = recorder.start(fake, "audio_you.mp3");
  prepare(fake);
  await portsDelivered();
  run.stop();
  await portsDelivered();
  vi.advanceTimersByTime(RECORDER_END_LIMIT_MS - 1);
  expect(worker.received.slice(1)).toEqual([]);
  vi.advanceTimersByTime(1);
  const sent = fake.port.postMessage.mock.calls.map(([m]) => (m as { type: string }).type);
  expect([sent, worker.received.slice(1)]).toEqual([["attach-recorder-port", ...(asked ? ["end-recorder"] : [])], stop ? [{ type: "stop" }] : []]);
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

test("whenWritten() settles once the run has ended and its last chunk is on disk, however slow the write", async () => {
  const files = new MemoryFiles();
  const worker = new ScriptedWorker();
  const recorder = new AudioRecorder(files, () => undefined, () => undefined, () => worker, () => 0);
  const path = "Zemly/events/sync_2026-03-05_090407/audio_you.mp3";
  recorder.setMeeting("Zemly/events/sync_2026-03-05_090407", "audio_you.mp3");
  recorder.start(node, "audio_you.mp3").stop();
  let landed!: () => void;
  const write = files.writeFile.bind(files);
  vi.spyOn(files, "writeFile").mockImplementation(async (...args) => {
    await new Promise<void>((done) => (landed = done));
    return write(...args);
  });
  let written = false;
  void recorder.whenWritten().then(() => (written = true));
  worker.chunk(1, 2, 3);
  worker.send({ type: "stopped" });
  await settle();
  expect([written, files.files.get(path)]).toEqual([false, undefined]);
  landed();
  await settle();
  expect([written, files.files.get(path)]).toEqual([true, Uint8Array.from([1, 2, 3])]);
});

test.each([
  { name: "asked by the run's stop before the meeting's sound ended", end: (_feed: SideFeed, run: RecorderRun) => run.stop() },
  { name: "closed by the meeting's sound before the run's stop", end: (feed: SideFeed, run: RecorderRun) => (feed.close(), run.stop()) },
])("a run's stop line carries the sound it got against the wall clock, and the silence put in for gaps that never reached it, whenever its feed ends, $name", async ({ end }) => {
  let now = 10_000;
  const feed = new SideFeed({ now: () => now });
  const stops: unknown[] = [];
  const worker = new ScriptedWorker();
  const recorder = new AudioRecorder(new MemoryFiles(), (_type, data) => (data as { at?: string })?.at === "stop" && stops.push(data), () => {}, () => worker, () => now);
  recorder.setMeeting("Zemly/events/m", "audio_them.mp3");
  const run = recorder.start(feed, "audio_them.mp3");
  feed.push(new Int16Array(24_000 * 3));
  feed.gap("them", 24_000); // its silence never comes
  now = 14_000;
  end(feed, run);
  await portsDelivered();
  expect(stops).toEqual([{ at: "stop", target: "audio_them.mp3", bytes: 0, seconds: 4, soundSeconds: 3, wallSeconds: 4, unrecordedGapSeconds: { you: 0, them: 1 }, writeErrors: 0 }]);
});

test("chunks on their way to a slow disk are not called missing: the file counts as saved between and after their writes", async () => {
  const files = new MemoryFiles();
  const worker = new ScriptedWorker();
  const saved: SavedFile[] = [];
  const recorder = new AudioRecorder(files, () => undefined, (p) => saved.push(p), () => worker);
  recorder.setMeeting("Zemly/events/m", "audio_you.mp3");
  recorder.start(node, "audio_you.mp3");
  const landings: (() => void)[] = [];
  const write = files.writeFile.bind(files);
  vi.spyOn(files, "writeFile").mockImplementation(async (...args) => {
    await new Promise<void>((done) => landings.push(done));
    return write(...args);
  });
  worker.chunk(1);
  worker.chunk(2);
  for (let k = 0; k < 2; k++) {
    await settle();
    landings[k]();
    await settle();
  }
  expect(saved.slice(1)).toEqual([
    { path: "Zemly/events/m/audio_you.mp3", failed: false },
    { path: "Zemly/events/m/audio_you.mp3", failed: false },
  ]);
});
