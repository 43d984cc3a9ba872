import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { SoundStartError, type DirectAudio, type DirectAudioOptions, type Leg } from "../../../audio/meetingSound";
import type { CaptureNode } from "../../../audio/recorder";
import { MemoryPlatform } from "../../../platform/memory";
import { createCaptionBus, type CaptionBus } from "../captions/bus";
import type { StartParams } from "../meetingSession";
import { makeParcelSender, PARCEL_QUEUE_LIMIT } from "./parcelSender";
import { DirectSession } from "./session";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

/** A promise the test settles. */
function gate<T = unknown>() {
  let open!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const parcel = (n: number) => new Uint8Array(3_200).fill(n);

describe("the parcel sender", () => {
  test("one send at a time, each with all that waited for its leg in order; past the limit the oldest goes whatever its leg, counted; close drops the rest", async () => {
    const sends: { leg: Leg; n: number[]; done: ReturnType<typeof gate> }[] = [];
    const firstFailure = vi.fn();
    const sender = makeParcelSender((leg, p) => {
      const done = gate();
      sends.push({ leg, n: Array.from({ length: p.length / 3_200 }, (_, k) => p[k * 3_200]), done });
      return done.promise;
    }, firstFailure);
    for (let n = 0; n < PARCEL_QUEUE_LIMIT + 3; n++) sender.push(n % 2 === 0 ? "you" : "them", parcel(n % 256));
    expect(sends.map((s) => s.n)).toEqual([[0]]); // one in flight, the limit and 2 waiting, the limit kept: 1 and 2 dropped
    expect(sender.dropped()).toEqual({ you: 1, them: 1 });
    sends[0].done.fail(new TypeError("gone"));
    await vi.advanceTimersByTimeAsync(0);
    const odd = Array.from({ length: 50 }, (_, k) => 3 + 2 * k);
    expect(sends.map((s) => [s.leg, s.n])).toEqual([["you", [0]], ["them", odd]]);
    sends[1].done.fail("again");
    await vi.advanceTimersByTimeAsync(0);
    expect(sends.map((s) => [s.leg, s.n]).at(-1)).toEqual(["you", odd.map((n) => n + 1)]);
    expect([sender.failures(), firstFailure.mock.calls]).toEqual([2, [[new TypeError("gone")]]]);
    sender.close();
    sender.push("you", parcel(200));
    let idle = false;
    void sender.idle().then(() => (idle = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(idle).toBe(false); // the send in flight goes on
    sends[2].done.open(null);
    await vi.advanceTimersByTimeAsync(0);
    expect([idle, sends.length]).toEqual([true, 3]);
  });

  test("finished, it takes no more parcels, still sends what waits and is idle once all went; closed, it drops the rest and counts it", async () => {
    const sends: { n: number[]; done: ReturnType<typeof gate> }[] = [];
    const sender = makeParcelSender((_leg, p) => {
      const done = gate();
      sends.push({ n: Array.from({ length: p.length / 3_200 }, (_, k) => p[k * 3_200]), done });
      return done.promise;
    }, () => undefined);
    for (let n = 0; n < 4; n++) sender.push(n % 2 === 0 ? "you" : "them", parcel(n));
    sender.finish();
    sender.push("you", parcel(9));
    let idle = false;
    void sender.idle().then(() => (idle = true));
    for (const k of [0, 1]) {
      sends[k].done.open(null);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect([sends.map((s) => s.n), idle]).toEqual([[[0], [1, 3], [2]], false]);
    sends[2].done.open(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(idle).toBe(true);

    const left = makeParcelSender(() => new Promise(() => undefined), () => undefined);
    for (let n = 0; n < 3; n++) left.push("them", parcel(n));
    left.finish();
    left.close();
    expect(left.dropped()).toEqual({ you: 0, them: 2 });
  });

  test("a minute of both legs that a page held up hands over at once waits whole", () => {
    const sends: Leg[] = [];
    const sender = makeParcelSender((leg) => {
      sends.push(leg);
      return new Promise(() => undefined);
    }, () => undefined);
    for (let n = 0; n < 1 + 2 * 600; n++) sender.push(n % 2 === 0 ? "you" : "them", parcel(n % 256));
    expect([sends, sender.dropped()]).toEqual([["you"], { you: 0, them: 0 }]);
  });

  test("a send carries at most 50 parcels; the rest of its leg goes next", async () => {
    const sends: { leg: Leg; count: number; done: ReturnType<typeof gate> }[] = [];
    const sender = makeParcelSender((leg, p) => {
      const done = gate();
      sends.push({ leg, count: p.length / 3_200, done });
      return done.promise;
    }, () => undefined);
    for (let n = 0; n < 61; n++) sender.push("them", parcel(n));
    sends[0].done.open(null);
    await vi.advanceTimersByTimeAsync(0);
    sends[1].done.open(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(sends.map((s) => s.count)).toEqual([1, 50, 10]);
  });
});

interface Harness {
  platform: MemoryPlatform;
  bus: CaptionBus;
  session: DirectSession;
  trace: [string, unknown][];
  graph: { stopped: number; options?: DirectAudioOptions };
  audio: ReturnType<typeof gate<DirectAudio>>;
  order: string[];
}

const PARAMS: StartParams = {
  baseUrl: "",
  customerToken: "",
  eventName: "capture",
  sourceLang: "no",
  targetLanguages: [],
  sourceLanguages: { you: "no", them: "en" },
  pipeline: "meeting",
  audioSource: { kind: "meeting", deviceId: "", micLabel: "", includeMic: true },
  allowDual: true,
};

function harness(answers: Partial<Record<"ai_live_start" | "ai_live_stop" | "ai_summarize" | "ai_live_audio", () => unknown>> = {}): Harness {
  const platform = new MemoryPlatform();
  const order: string[] = [];
  for (const command of ["ai_live_start", "ai_live_stop", "ai_summarize", "ai_live_audio"] as const) {
    platform.handle(command, () => {
      order.push(command);
      return answers[command]?.() ?? null;
    });
  }
  const listen = platform.listen.bind(platform);
  platform.listen = (event, handler) => {
    order.push(`listen ${event}`);
    return listen(event, handler);
  };
  const bus = createCaptionBus();
  const trace: [string, unknown][] = [];
  const graph: Harness["graph"] = { stopped: 0 };
  const audio = gate<DirectAudio>();
  const session = new DirectSession({
    platform,
    bus,
    trace: (type, data) => trace.push([type, data]),
    openAudio: (options) => {
      order.push("graph");
      graph.options = options;
      return audio.promise;
    },
    now: () => 1_700_000_000_000,
  });
  return { platform, bus, session, trace, graph, audio, order };
}

const builtGraph = (h: Harness): DirectAudio => ({
  node: {} as CaptureNode,
  themNode: {} as CaptureNode,
  drainSystem: async () => void h.order.push("drain"),
  stop: () => void (h.graph.stopped++, h.order.push("stop graph")),
});

async function goLive(h: Harness, params = PARAMS) {
  void h.session.start(params);
  await vi.advanceTimersByTimeAsync(0);
  h.audio.open(builtGraph(h));
  await vi.advanceTimersByTimeAsync(0);
}

describe("the direct session", () => {
  test("listens before it starts the sides, asks for both legs in a call and one in the room, and goes live", async () => {
    const h = harness();
    await goLive(h);
    expect(h.order).toEqual(["listen ai:live", "ai_live_start", "graph"]);
    expect(h.platform.callsOf("ai_live_start")).toEqual([{ req: { legs: [{ leg: "you", lang: "no" }, { leg: "them", lang: "en" }] } }]);
    expect(h.session.view()).toMatchObject({ state: "live", eventId: "local-1700000000000", legStatus: { you: true, them: true } });
    expect(h.graph.options?.dual).toBe(true);

    const room = harness();
    await goLive(room, { ...PARAMS, allowDual: false, sourceLanguages: undefined, sourceLang: "" });
    expect(room.platform.callsOf("ai_live_start")).toEqual([{ req: { legs: [{ leg: "you", lang: "en" }] } }]);
    expect(room.session.view().legStatus).toEqual({ you: true, them: null });
  });

  test("parcels go as raw bodies with their leg header", async () => {
    const h = harness();
    await goLive(h);
    h.graph.options!.onParcel("them", parcel(1));
    await vi.advanceTimersByTimeAsync(0);
    const [args] = h.platform.callsOf("ai_live_audio") as { bytes: Uint8Array; headers: Record<string, string> }[];
    expect([args.bytes.length, args.headers]).toEqual([3_200, { leg: "them" }]);
  });

  test("side warnings follow the most recent degraded side; bad payloads are ignored", async () => {
    const h = harness();
    await goLive(h);
    const live = (leg: string, kind: string, text = "") => h.platform.fire("ai:live", { leg, kind, text });
    live("them", "degraded", "Lost them");
    live("you", "degraded", "Lost you");
    expect([h.session.view().warning, h.session.view().legStatus]).toEqual(["Lost you", { you: false, them: false }]);
    live("you", "recovered");
    expect([h.session.view().warning, h.session.view().legStatus]).toEqual(["Lost them", { you: true, them: false }]);
    live("them", "recovered");
    live("them", "final", 42 as unknown as string);
    live("robot", "final", "x");
    expect(h.session.view().warning).toBeNull();
    expect(h.bus.finals()).toEqual([]);
  });

  test("the stop timeline: drain, ai_live_stop, 100 ms, disconnected, and a hanging summary still ends 15,250 ms later", async () => {
    const h = harness({ ai_summarize: () => new Promise(() => undefined), ai_live_stop: () => new Promise(() => undefined) });
    await goLive(h);
    h.platform.fire("ai:live", { leg: "you", kind: "final", text: "Hello" });
    const phases: string[] = [];
    h.bus.subscribe((text) => phases.push(JSON.parse(text).type));
    const t0 = Date.now();
    void h.session.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect([h.graph.stopped, h.session.view().state]).toEqual([1, "live"]);
    // What the computer's sound delivered is played into the graph before it stops.
    expect(h.order.slice(-3)).toEqual(["drain", "stop graph", "ai_live_stop"]);
    await vi.advanceTimersByTimeAsync(6_099); // the hanging ai_live_stop is given 6 s, then 100 ms for the last events
    expect(h.session.view().state).toBe("live");
    await vi.advanceTimersByTimeAsync(1);
    expect([h.session.view().state, h.session.view().eventId, h.platform.listenerCount("ai:live")]).toEqual(["disconnected", null, 0]);
    const disconnectedAt = Date.now() - t0;
    expect(phases.slice(1)).toEqual(["stream_ended"]);
    await vi.advanceTimersByTimeAsync(15_249);
    expect(phases.at(-1)).toBe("stream_ended");
    await vi.advanceTimersByTimeAsync(1);
    expect(phases.at(-1)).toBe("event_end");
    expect(disconnectedAt).toBe(6_100);
    expect(h.trace.filter(([type]) => type === "stop_step" || type === "summary")).toEqual([
      ["stop_step", { step: "ai_live_stop", at: "timeout" }],
      ["summary", { at: "error", reason: "timeout" }],
    ]);
    expect(h.platform.callsOf("ai_summarize")).toEqual([{ req: { lines: [{ ts: expect.any(String), text: "Hello", speaker: "you" }], langName: "Norwegian" } }]);
  });

  test("finals that come while the native side still closes its sides, up to its answer, are taken", async () => {
    const h = harness({ ai_live_stop: () => new Promise((answer) => setTimeout(() => answer(null), 4_900)) });
    await goLive(h);
    void h.session.stop();
    for (const [at, text] of [[3_200, "drained one"], [4_899, "drained two"]] as const) {
      setTimeout(() => h.platform.fire("ai:live", { leg: "them", kind: "final", text }), at);
    }
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.session.view().state).toBe("disconnected");
    expect(h.bus.finals().map((line) => line.text)).toEqual(["drained one", "drained two"]);
    expect(h.trace.filter(([type]) => type === "stop_step")).toEqual([]);
  });

  test.each([
    ["no final line: no summary asked", [], undefined, []],
    ["a blank summary is none", ["Hi"], "   ", [["summary", { at: "error", reason: "empty" }]]],
    ["a summary reaches the bus in the user's language", ["Hi"], "Sum", [["summary", { at: "ok", lines: 1 }]]],
  ])("%s", async (_, finals, summary, traced) => {
    const h = harness({ ai_summarize: () => summary });
    await goLive(h);
    for (const text of finals) h.platform.fire("ai:live", { leg: "you", kind: "final", text });
    const seen: string[] = [];
    h.bus.subscribe((text) => seen.push(text));
    await Promise.all([h.session.stop(), vi.advanceTimersByTimeAsync(1_000)]);
    expect(h.platform.callsOf("ai_summarize").length).toBe(finals.length > 0 ? 1 : 0);
    expect(h.trace.filter(([type]) => type === "summary")).toEqual(traced);
    expect(seen.map((t) => JSON.parse(t).type).filter((t) => t !== "transcript")).toEqual(["stream_ended", ...(traced[0]?.[1]?.at === "ok" ? ["summary"] : []), "event_end"]);
  });

  test.each([
    [
      "each side's seconds the native side never sent, and its late captions",
      { notTranscribedSeconds: { you: 14.9, them: 0 }, lateCaptions: { you: 0, them: 3 }, longestLateSeconds: { you: 0, them: 31.2 }, heldUpSeconds: { you: 0, them: 7.5 } },
      [["transcription", { at: "stop", notTranscribedSeconds: { you: 14.9, them: 0 }, lateCaptions: { you: 0, them: 3 }, longestLateSeconds: { you: 0, them: 31.2 }, heldUpSeconds: { you: 0, them: 7.5 } }]],
    ],
    ["an answer without them", null, []],
    ["nothing usable in them", { notTranscribedSeconds: { you: "a lot", them: -1 } }, []],
  ])("the stop traces %s", async (_, answer, traced) => {
    const h = harness({ ai_live_stop: () => answer });
    await goLive(h);
    await Promise.all([h.session.stop(), vi.advanceTimersByTimeAsync(1_000)]);
    expect(h.trace.filter(([type]) => type === "transcription")).toEqual(traced);
  });

  test("a refused start shows the native text and leaves nothing behind", async () => {
    const h = harness({ ai_live_start: () => Promise.reject("Azure could not take the meeting right now. Try Start again.") });
    await h.session.start(PARAMS);
    expect(h.session.view()).toMatchObject({ state: "disconnected", error: "Azure could not take the meeting right now. Try Start again." });
    expect([h.platform.listenerCount("ai:live"), h.order]).toEqual([0, ["listen ai:live", "ai_live_start"]]);
  });

  test.each([
    ["refused by the web engine", Object.assign(new Error("Permission denied"), { name: "NotAllowedError" }), "NotAllowedError"],
    ["not there for the capture helper", new SoundStartError("no-mic"), "no-mic"],
    ["no sound system to record from", new SoundStartError("create-tap"), "create-tap"],
    ["another failure", new SoundStartError("converter"), "other"],
  ])("a microphone %s stops the native sides and names its kind", async (_name, failure, kind) => {
    const h = harness();
    void h.session.start(PARAMS);
    await vi.advanceTimersByTimeAsync(0);
    h.audio.fail(failure);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.session.view()).toMatchObject({ state: "disconnected", error: failure.message });
    expect(h.trace).toContainEqual(["startup_step", { step: "audio", at: "error", kind }]);
    expect(h.order).toEqual(["listen ai:live", "ai_live_start", "graph", "ai_live_stop"]);
  });

  describe("Stop during each start step returns to disconnected, no error, no graph left, ai_live_stop only after ai_live_start", () => {
    test("while listening", async () => {
      const h = harness();
      const start = h.session.start(PARAMS);
      void h.session.stop();
      await start;
      expect([h.session.view().state, h.session.view().error, h.order, h.platform.listenerCount("ai:live")]).toEqual(["disconnected", null, ["listen ai:live"], 0]);
    });

    test("while ai_live_start runs", async () => {
      const started = gate();
      const h = harness({ ai_live_start: () => started.promise });
      const start = h.session.start(PARAMS);
      await vi.advanceTimersByTimeAsync(0);
      void h.session.stop();
      started.open(null);
      await start;
      expect([h.session.view().state, h.session.view().error, h.order, h.platform.listenerCount("ai:live")]).toEqual(["disconnected", null, ["listen ai:live", "ai_live_start", "ai_live_stop"], 0]);
    });

    test("while the graph is built", async () => {
      const h = harness();
      const start = h.session.start(PARAMS);
      await vi.advanceTimersByTimeAsync(0);
      void h.session.stop();
      h.audio.open(builtGraph(h));
      await start;
      expect([h.session.view().state, h.session.view().error, h.graph.stopped, h.order]).toEqual(["disconnected", null, 1, ["listen ai:live", "ai_live_start", "graph", "stop graph", "ai_live_stop"]]);
      h.graph.options!.onParcel("you", parcel(1)); // the sender is closed
      await vi.advanceTimersByTimeAsync(0);
      expect(h.platform.callsOf("ai_live_audio")).toEqual([]);
    });
  });
});
