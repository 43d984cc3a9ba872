// The direct graph's wiring, on stand-ins for the Web Audio nodes (the Chromium suite runs the real
// ones): every port a node posts on must be read, since an unstarted port keeps every message.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MemoryPlatform } from "../platform/memory";
import { openDirectAudio, openRelayAudio, SYSTEM_DRAIN_LIMIT_MS, SYSTEM_END_LIMIT_MS } from "./graph";
import { JoinedFramer, PcmFramer, type FramerOptions } from "./pcmFramer";

class FakePort {
  started = false;
  posted: unknown[] = [];
  private handler: unknown = null;
  get onmessage() {
    return this.handler;
  }
  set onmessage(handler: unknown) {
    this.handler = handler;
    this.started = true; // as a MessagePort does when its handler is set
  }
  start() {
    this.started = true;
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  private listeners = new Set<(event: { data: unknown }) => void>();
  addEventListener(_type: string, listener: (event: { data: unknown }) => void) {
    this.listeners.add(listener);
  }
  removeEventListener(_type: string, listener: (event: { data: unknown }) => void) {
    this.listeners.delete(listener);
  }
  /** A message from the node's processor. */
  answer(data: unknown) {
    if (!this.started) return;
    (this.handler as ((event: { data: unknown }) => void) | null)?.({ data });
    for (const listener of [...this.listeners]) listener({ data });
  }
  close() {}
}

class FakeNode {
  connect<T>(next: T, _output = 0, input = 0): T {
    (next as { connected?: { from: unknown; input: number }[] }).connected?.push({ from: this, input });
    return next;
  }
  disconnect() {}
}

const workletNodes: { name: string; options?: Record<string, unknown>; inputs: number; port: FakePort; connected: { from: unknown; input: number }[] }[] = [];

class FakeWorkletNode extends FakeNode {
  readonly context = { state: "running" };
  readonly port = new FakePort();
  readonly connected: { from: unknown; input: number }[] = [];
  constructor(_context: unknown, name: string, options?: { processorOptions?: Record<string, unknown>; numberOfInputs?: number }) {
    super();
    workletNodes.push({ name, options: options?.processorOptions, inputs: options?.numberOfInputs ?? 1, port: this.port, connected: this.connected });
  }
}

class FakeContext {
  state = "running";
  audioWorklet = { addModule: async () => undefined };
  addEventListener() {}
  removeEventListener() {}
  close = async () => undefined;
}

beforeEach(() => {
  workletNodes.length = 0;
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("AudioWorkletNode", FakeWorkletNode);
  vi.stubGlobal("GainNode", FakeNode);
  vi.stubGlobal("DynamicsCompressorNode", FakeNode);
});
afterEach(() => vi.unstubAllGlobals());

test("an online call's graph: each node posts only what is read, and the 16 kHz node's own port is read, so nothing piles up", async () => {
  const platform = new MemoryPlatform().handle("meeting_system_connect", () => null);
  const graph = await openDirectAudio({ deviceId: "", includeMic: false, dual: true, onParcel: () => undefined, trace: () => undefined, onMicMute: () => undefined }, platform);
  const pcm = workletNodes.filter((n) => n.name === "pcm-processor");
  // Per leg the recorder's node (its meter on only while a level bar asks); one transcription
  // node with an input per leg.
  expect(pcm.map((n) => [n.inputs, n.options])).toEqual([
    [1, { targetRate: 24_000, frames: false, meter: false, framesPerPost: 25 }],
    [1, { targetRate: 24_000, frames: false, meter: false, framesPerPost: 25 }],
    [2, { targetRate: 16_000, meter: false, framesPerPost: 5 }],
  ]);
  const [you, them, transcription] = pcm;
  expect(transcription.port.started).toBe(true);
  // The same leg input feeds its recorder's node and its input of the transcription's.
  expect(transcription.connected.map((c) => c.input)).toEqual([0, 1]);
  expect(transcription.connected.map((c) => c.from)).toEqual([you.connected[0].from, them.connected[0].from]);
  // Each message between threads passes the web process's main thread: the messages a second of
  // sound makes, as these nodes cut it (the recorder half a second at a time, the transcription
  // a parcel of both legs at a time), 14 a second for both legs.
  const messagesPerSecond = pcm.map(({ options, inputs }) => {
    const posted = { count: 0 };
    const port = { postMessage: () => void (posted.count += 1) };
    const { targetRate, ...posts } = options as FramerOptions;
    const block = new Float32Array(128).fill(0.25);
    if (inputs > 1) {
      const framer = new JoinedFramer(48_000, targetRate!, inputs, port, posts);
      framer.attach({ type: "attach-pcm-port", pcmPort: port });
      for (let b = 0; b < (48_000 * 10) / 128; b++) framer.process(new Array(inputs).fill(block));
    } else {
      const framer = new PcmFramer(48_000, targetRate!, port, posts);
      // The recorder's worker takes the frames of a node that only feeds it.
      framer.attach({ type: "attach-recorder-port", recorderPort: port });
      for (let b = 0; b < (48_000 * 10) / 128; b++) framer.process(block);
    }
    return posted.count / 10;
  });
  expect(messagesPerSecond).toEqual([2, 2, 10]);
  graph.stop();
});

test.each([
  { name: "an online call: one message carries both legs' pieces", dual: true, message: (you: ArrayBuffer, them: ArrayBuffer) => [you, them], legs: ["you", "them"] },
  { name: "an online call: a leg without a piece in the message", dual: true, message: (you: ArrayBuffer) => [you, null], legs: ["you"] },
  { name: "the room: one leg, its piece alone", dual: false, message: (you: ArrayBuffer) => you, legs: ["you"] },
])("the transcription's pieces reach each leg's parceller: $name", async ({ dual, message, legs }) => {
  const platform = new MemoryPlatform().handle("meeting_system_connect", () => null);
  const parcels: [string, number][] = [];
  const graph = await openDirectAudio({ deviceId: "", includeMic: false, dual, onParcel: (leg, parcel) => void parcels.push([leg, parcel[0]]), trace: () => undefined, onMicMute: () => undefined }, platform);
  const transcription = workletNodes.find((n) => n.options?.targetRate === 16_000)!;
  const attached = transcription.port.posted.find((m) => (m as { type?: string }).type === "attach-pcm-port") as { pcmPort: MessagePort };
  const piece = (first: number) => Uint8Array.from({ length: 3_200 }, (_, k) => (k === 0 ? first : 0)).buffer;
  attached.pcmPort.postMessage(message(piece(1), piece(2)));
  await vi.waitFor(() => expect(parcels).toEqual(legs.map((leg) => [leg, leg === "you" ? 1 : 2])));
  graph.stop();
});

test("the pieces of the computer's sound that arrive together go to the player as one message, in order", async () => {
  let channel = 0;
  const platform = new MemoryPlatform().handle("meeting_system_connect", (args) => void (channel = (args as { channel: number }).channel));
  const graph = await openDirectAudio({ deviceId: "", includeMic: false, dual: true, onParcel: () => undefined, trace: () => undefined, onMicMute: () => undefined }, platform);
  const player = workletNodes.find((n) => n.name === "system-player")!;
  for (const piece of [[1, 2, 3], [4], [5, 6]]) platform.push(channel, Uint8Array.from(piece));
  await Promise.resolve();
  platform.push(channel, Uint8Array.from([7, 8]));
  await Promise.resolve();
  expect(player.port.posted.map((buffer) => [...new Uint8Array(buffer as ArrayBuffer)])).toEqual([[1, 2, 3, 4, 5, 6], [7, 8]]);
  graph.stop();
});

describe("the relay graph's drain at Stop", () => {
  type Player = (typeof workletNodes)[number];
  const SECOND = 24_000;
  type Parts = { platform: MemoryPlatform; channel: number; player: Player; recorder: FakeWorkletNode };
  const endings: { name: string; end: (parts: Parts) => Promise<unknown>; traced: unknown[] }[] = [
    {
      name: "the bridge ends the sound, the player holds 5 s, then says it has played everything",
      end: async ({ platform, channel, player, recorder }) => {
        platform.push(channel, new Uint8Array(0));
        await vi.advanceTimersByTimeAsync(0);
        player.port.answer({ type: "holding", samples: 5 * SECOND });
        await vi.advanceTimersByTimeAsync(5_000 + SYSTEM_DRAIN_LIMIT_MS - 1);
        expect(recorder.port.posted).toEqual([]); // still playing
        player.port.answer({ type: "drained", received: 6 * SECOND, lost: 0 });
        await vi.advanceTimersByTimeAsync(0);
      },
      traced: [["system_sound", { at: "drained", seconds: 6, lostSeconds: 0 }]],
    },
    {
      name: "the bridge ends the sound, the player holds 5 s and does not play it out in time",
      end: async ({ platform, channel, player }) => {
        platform.push(channel, new Uint8Array(0));
        await vi.advanceTimersByTimeAsync(0);
        player.port.answer({ type: "holding", samples: 5 * SECOND });
        await vi.advanceTimersByTimeAsync(5_000 + SYSTEM_DRAIN_LIMIT_MS);
      },
      traced: [["system_sound", { at: "cut", seconds: 5 }]],
    },
    {
      name: "no end comes, the player never answers and the limits pass",
      end: () => vi.advanceTimersByTimeAsync(SYSTEM_END_LIMIT_MS + SYSTEM_DRAIN_LIMIT_MS),
      traced: [["system_sound", { at: "end", came: false }]],
    },
  ];
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());
  test.each(endings)("stops the helper, passes on what it delivered until its end, has the player play all it holds and the recorder's node end its run: $name", async ({ end, traced }) => {
    let channel = 0;
    const platform = new MemoryPlatform().handle("meeting_system_connect", (args) => void (channel = (args as { channel: number }).channel)).handle("meeting_system_disconnect", () => null);
    const node = new FakeWorkletNode(null, "pcm-processor");
    const source = { kind: "meeting", deviceId: "", includeMic: false } as const;
    const trace: [string, unknown][] = [];
    const graph = await openRelayAudio(new FakeContext() as unknown as BaseAudioContext, node as unknown as AudioWorkletNode, source, null, (type, data) => void trace.push([type, data]), () => () => undefined, platform);
    const player = workletNodes.find((n) => n.name === "system-player")!;
    platform.push(channel, Uint8Array.from([1, 2]));
    await Promise.resolve();

    let settled = false;
    void graph.drainSystem().then(() => (settled = true));
    expect(platform.callsOf("meeting_system_disconnect")).toHaveLength(1);
    // What the helper wrote before it stopped is still on its way.
    expect(platform.push(channel, Uint8Array.from([3, 4]))).toBe(true);
    await end({ platform, channel, player, recorder: node });
    const sound = player.port.posted.map((m) => (m instanceof ArrayBuffer ? [...new Uint8Array(m)] : m));
    expect([sound, settled, node.port.posted]).toEqual([[[1, 2], [3, 4], { type: "drain" }], false, [{ type: "end-recorder" }]]);
    expect(platform.push(channel, Uint8Array.from([5, 6]))).toBe(false);
    node.port.answer({ type: "recorder-ended" });
    await vi.advanceTimersByTimeAsync(0);
    expect([settled, trace.filter(([type]) => type === "system_sound")]).toEqual([true, traced]);
    graph.cleanup();
  });
});

test("a helper that ended by itself before the Stop has ended its sound: the drain does not wait for it", async () => {
  vi.useFakeTimers();
  let channel = 0;
  const trace: [string, unknown][] = [];
  const platform = new MemoryPlatform().handle("meeting_system_connect", (args) => void (channel = (args as { channel: number }).channel)).handle("meeting_system_disconnect", () => null);
  const graph = await openDirectAudio({ deviceId: "", includeMic: false, dual: true, onParcel: () => undefined, trace: (type, data) => void trace.push([type, data]), onMicMute: () => undefined }, platform);
  const player = workletNodes.find((n) => n.name === "system-player")!;
  platform.push(channel, new Uint8Array(0));
  void graph.drainSystem();
  await vi.advanceTimersByTimeAsync(0);
  expect([player.port.posted, trace.filter(([type]) => type === "system_sound")]).toEqual([[{ type: "drain" }], []]);
  graph.stop();
  vi.useRealTimers();
});

test("sound the player had to drop is traced", async () => {
  const trace: [string, unknown][] = [];
  const platform = new MemoryPlatform().handle("meeting_system_connect", () => null);
  const graph = await openDirectAudio({ deviceId: "", includeMic: false, dual: true, onParcel: () => undefined, trace: (type, data) => void trace.push([type, data]), onMicMute: () => undefined }, platform);
  workletNodes.find((n) => n.name === "system-player")!.port.answer({ type: "lost", samples: 36_000 });
  expect(trace.filter(([type]) => type === "system_sound")).toEqual([["system_sound", { at: "lost", seconds: 1.5 }]]);
  graph.stop();
});

test("the drain plays the computer's sound out first, then has each recorder's node end its run, and settles once both have", async () => {
  let channel = 0;
  const platform = new MemoryPlatform().handle("meeting_system_connect", (args) => void (channel = (args as { channel: number }).channel)).handle("meeting_system_disconnect", () => null);
  const graph = await openDirectAudio({ deviceId: "", includeMic: false, dual: true, onParcel: () => undefined, trace: () => undefined, onMicMute: () => undefined }, platform);
  const player = workletNodes.find((n) => n.name === "system-player")!;
  const recorders = workletNodes.filter((n) => n.options?.targetRate === 24_000);
  let drained = false;
  const drain = graph.drainSystem().then(() => void (drained = true));
  platform.push(channel, new Uint8Array(0));
  await Promise.resolve();
  await Promise.resolve();
  const ends = () => recorders.map((n) => n.port.posted.filter((m) => (m as { type?: string }).type === "end-recorder").length);
  expect([player.port.posted.at(-1), ends()]).toEqual([{ type: "drain" }, [0, 0]]);
  player.port.answer({ type: "drained" });
  await vi.waitFor(() => expect(ends()).toEqual([1, 1]));
  recorders[0].port.answer({ type: "recorder-ended" });
  await Promise.resolve();
  expect(drained).toBe(false);
  recorders[1].port.answer({ type: "recorder-ended" });
  await drain;
  graph.stop();
});
