import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { RelayWorkerLike } from "../../../audio/relay";
import type { CaptureNode } from "../../../audio/recorder";
import { MemoryPlatform } from "../../../platform/memory";
import type { StartParams } from "../meetingSession";
import { MeetingStart } from "../start/meetingStart";
import type { StreamHealth } from "../captions/hostedStream";
import { createAccountBinding } from "./binding";
import { hostedAccount } from "./hosted";
import { END_TRIES, type EndStore, type PendingEnd } from "./pendingEnd";
import { RelaySession, type RelayAudioOptions, type RelayDeps } from "./session";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const PARAMS: StartParams = {
  baseUrl: "https://svc.example",
  customerToken: "zemly_ak_k",
  eventName: "Weekly",
  sourceLang: "no",
  targetLanguages: [],
  sourceLanguages: { you: "no", them: "en" },
  pipeline: "meeting",
  audioSource: { kind: "meeting", deviceId: "mic", micLabel: "", includeMic: true },
  allowDual: true,
};

interface FakeWorker {
  init: { wsUrl: string; customerToken: string };
  posted: unknown[];
  self: RelayWorkerLike;
  say(data: unknown): void;
}

/** Meeting ends kept in memory, as across a restart when given to the next session. */
function memoryEnds(): EndStore {
  let kept: PendingEnd[] = [];
  return { read: () => kept, write: (ends) => void (kept = ends) };
}

const created = () => Response.json({ id: "e1", dual_capture: true, access: "acc" });
const deleted = () => new Response(null, { status: 204 });

/** A relay session over scripted HTTP answers, fake workers and a fake audio graph; `deps` build another over the same. */
function relay(create: () => Response | Promise<Response> = created, remove: () => Response | Promise<Response> = deleted) {
  const platform = new MemoryPlatform();
  const requests: string[] = [];
  platform.handleHttp((url, options) => {
    requests.push(`${options.method} ${url}`);
    if (url.endsWith("/api/events")) return create();
    return options.method === "DELETE" ? remove() : new Response(null, { status: 204 });
  });
  const workers: FakeWorker[] = [];
  const audio: { options: RelayAudioOptions; drains: number; released: number }[] = [];
  // What the player still holds plays out when the test says so (at once unless held).
  let drainGate: Promise<void> = Promise.resolve();
  const holdDrain = () => {
    let played!: () => void;
    drainGate = new Promise((done) => (played = done));
    return played;
  };
  const traces: [string, Record<string, unknown> | undefined][] = [];
  const deps: RelayDeps & Required<Pick<RelayDeps, "createWorker" | "openAudio" | "ends">> = {
    platform,
    ends: memoryEnds(),
    trace: (type, data) => traces.push([type, data]),
    createWorker: () => {
      const worker: FakeWorker = {
        init: undefined as unknown as FakeWorker["init"],
        posted: [],
        self: {
          onmessage: null,
          postMessage: (m: unknown) => (worker.init ? worker.posted.push(m) : (worker.init = m as FakeWorker["init"])),
        },
        say: (data) => worker.self.onmessage?.(new MessageEvent("message", { data })),
      };
      workers.push(worker);
      return worker.self;
    },
    openAudio: async (options) => {
      const built = { options, drains: 0, released: 0 };
      audio.push(built);
      const node = () => ({ port: { postMessage: () => undefined } }) as unknown as CaptureNode;
      return {
        node: node(),
        themNode: options.dual ? node() : null,
        drainSystem: () => {
          built.drains += 1;
          return drainGate;
        },
        release: () => void (built.released += 1),
      };
    },
  };
  const session = new RelaySession(deps);
  const you = () => workers.filter((w) => !w.init.wsUrl.includes("speaker=them"));
  return { platform, deps, session, requests, workers, you, audio, traces, holdDrain };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("the relay session", () => {
  test("a dual meeting: the event created, both sockets with their speaker, live on the service's ready", async () => {
    const r = relay();
    await r.session.start(PARAMS);
    expect(r.requests).toEqual(["POST https://svc.example/api/events"]);
    expect(r.workers.map((w) => w.init.wsUrl)).toEqual(["wss://svc.example/api/audio-in/e1?speaker=you", "wss://svc.example/api/audio-in/e1?speaker=them"]);
    expect(r.workers.map((w) => w.init.customerToken)).toEqual(["zemly_ak_k", "zemly_ak_k"]);
    expect(r.session.view()).toMatchObject({ state: "connecting", eventId: "e1", access: "acc" });
    r.you()[0].say({ type: "session", state: "ready" });
    r.you()[0].say({ type: "first-audio", at: 1 });
    expect(r.session.view()).toMatchObject({ state: "live", legStatus: { you: true, them: null } });

    await r.session.stop();
    await settle();
    expect(r.requests.at(-1)).toBe("DELETE https://svc.example/api/events/e1");
    expect(r.workers.map((w) => w.posted.at(-1))).toEqual([{ type: "close" }, { type: "close" }]);
    expect(r.audio[0].released).toBe(1);
    expect(r.session.view()).toMatchObject({ state: "disconnected", audioNode: null, eventId: null });
  });

  test("Stop plays out the computer's sound the player holds before anything is released; a second Stop meanwhile ends with it", async () => {
    const r = relay();
    const played = r.holdDrain();
    await r.session.start(PARAMS);
    r.you()[0].say({ type: "session", state: "ready" });
    const stops = [r.session.stop(), r.session.stop()];
    await settle();
    // Still recording, and the sockets still take the tail to the service.
    expect(r.audio[0]).toMatchObject({ drains: 1, released: 0 });
    expect(r.workers.map((w) => w.posted)).toEqual([[], []]);
    expect(r.session.view()).toMatchObject({ state: "live", audioNode: expect.anything() });

    played();
    await Promise.all(stops);
    expect(r.audio[0]).toMatchObject({ drains: 1, released: 1 });
    expect(r.workers.map((w) => w.posted.at(-1))).toEqual([{ type: "close" }, { type: "close" }]);
    expect(r.requests.at(-1)).toBe("DELETE https://svc.example/api/events/e1");
    expect(r.session.view()).toMatchObject({ state: "disconnected", audioNode: null, eventId: null });
  });

  test("a meeting the service ended while Stop drained, then started again, is not ended by that Stop", async () => {
    const r = relay();
    const played = r.holdDrain();
    await r.session.start(PARAMS);
    r.you()[0].say({ type: "session", state: "ready" });
    const stopped = r.session.stop();
    r.you()[0].say({ type: "close", code: 1000, wasClean: true, wasOpened: true });
    expect(r.session.view().state).toBe("disconnected");
    await r.session.start(PARAMS);
    r.you()[1].say({ type: "session", state: "ready" });
    played();
    await stopped;
    expect(r.session.view().state).toBe("live");
    expect(r.audio.map((a) => a.released)).toEqual([1, 0]);
  });

  test("dual_capture false: one mixed leg without a speaker", async () => {
    const r = relay(() => Response.json({ id: "e1", dual_capture: false, access: "acc" }));
    await r.session.start(PARAMS);
    expect(r.audio[0].options.dual).toBe(false);
    expect(r.workers.map((w) => w.init.wsUrl)).toEqual(["wss://svc.example/api/audio-in/e1"]);
  });

  test("Stop while the event is being created: deleted as soon as its id arrives, nothing else built", async () => {
    let answer!: (response: Response) => void;
    const r = relay(() => new Promise((done) => (answer = done)));
    const started = r.session.start(PARAMS);
    await settle();
    await r.session.stop();
    answer(Response.json({ id: "e9", dual_capture: true, access: "acc" }));
    await started;
    await settle();
    expect(r.requests).toEqual(["POST https://svc.example/api/events", "DELETE https://svc.example/api/events/e9"]);
    expect(r.audio).toEqual([]);
    expect(r.workers).toEqual([]);
  });

  test("no ready within 45 s: the start is abandoned, audio released, the event deleted, the watchdog traced", async () => {
    const r = relay();
    await r.session.start(PARAMS);
    await vi.advanceTimersByTimeAsync(44_999);
    expect(r.session.view().state).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    expect(r.traces).toContainEqual(["startup_step", { step: "watchdog", at: "fired", afterMs: 45_000 }]);
    expect(r.requests.at(-1)).toBe("DELETE https://svc.example/api/events/e1");
    expect(r.audio[0].released).toBe(1);
    expect(r.session.view()).toMatchObject({ state: "disconnected", error: expect.any(String) });
  });

  test("the you socket reopens after 0, 0.5, 1, 2 and 4 s and then every 4 s; the sound is recorded on and the event kept", async () => {
    const r = relay();
    await r.session.start({ ...PARAMS, allowDual: false });
    r.you()[0].say({ type: "session", state: "ready" });
    const reopenedAfter: number[] = [];
    for (let drop = 0; drop < 9; drop++) {
      const before = r.you().length;
      r.you().at(-1)!.say({ type: "close", code: 1006, wasClean: false, wasOpened: true });
      let waited = 0;
      while (r.you().length === before && waited < 10_000) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      reopenedAfter.push(r.you().length > before ? waited : -1);
    }
    // The fake clock moves in steps of 100 ms: a retry after 0 shows as 100.
    expect(reopenedAfter).toEqual([100, 500, 1000, 2000, 4000, 4000, 4000, 4000, 4000]);
    expect(r.session.view()).toMatchObject({ state: "reconnecting", audioNode: expect.anything(), serviceEnded: false });
    expect(r.requests.filter((q) => q.startsWith("DELETE"))).toEqual([]);
    expect(r.audio[0].released).toBe(0);
    r.you().at(-1)!.say({ type: "session", state: "ready" });
    expect(r.session.view().state).toBe("live");
  });

  test("the service's clean close ends the meeting and says the service ended it; a new start forgets that", async () => {
    const r = relay();
    await r.session.start(PARAMS);
    r.you()[0].say({ type: "session", state: "ready" });
    r.you()[0].say({ type: "close", code: 1000, wasClean: true, wasOpened: true });
    await settle();
    expect(r.session.view()).toMatchObject({ state: "disconnected", serviceEnded: true, audioNode: null });
    expect(r.audio[0].released).toBe(1);
    expect(r.requests.at(-1)).toBe("DELETE https://svc.example/api/events/e1");
    await r.session.start(PARAMS);
    expect(r.session.view().serviceEnded).toBe(false);
  });

  test("sockets found stale are replaced by new ones at once, both sides, the sound kept; both dots down until sound flows again", async () => {
    const r = relay();
    await r.session.start(PARAMS);
    r.you()[0].say({ type: "session", state: "ready" });
    for (const worker of r.workers) worker.say({ type: "first-audio", at: 1 });
    expect(r.session.view().legStatus).toEqual({ you: true, them: true });
    r.session.reopenSockets();
    await settle();
    expect(r.session.view().legStatus).toEqual({ you: false, them: false });
    expect(r.workers.slice(0, 2).map((w) => w.posted.at(-1))).toEqual([{ type: "close" }, { type: "close" }]);
    expect(r.workers.slice(2).map((w) => w.init.wsUrl)).toEqual(["wss://svc.example/api/audio-in/e1?speaker=you", "wss://svc.example/api/audio-in/e1?speaker=them"]);
    expect(r.session.view()).toMatchObject({ state: "reconnecting", audioNode: expect.anything() });
    expect(r.audio[0].released).toBe(0);
    expect(r.traces).toContainEqual(["ws", { side: "you", at: "stale" }]);

    // Found stale again while a drop's reopening waits: that reopening still comes.
    r.you()[1].say({ type: "close", code: 1006, wasClean: false, wasOpened: true });
    r.session.reopenSockets();
    await vi.advanceTimersByTimeAsync(500);
    expect(r.you()).toHaveLength(3);
  });

  test("a them side the service refused (1008) stays closed when the sockets are reopened; a new meeting opens it again", async () => {
    const r = relay();
    const them = () => r.workers.filter((w) => w.init.wsUrl.includes("speaker=them"));
    await r.session.start(PARAMS);
    r.you()[0].say({ type: "session", state: "ready" });
    them()[0].say({ type: "close", code: 1008, wasClean: true, wasOpened: true });
    r.you()[0].say({ type: "close", code: 1006, wasClean: false, wasOpened: true });
    await settle();
    r.you()[1].say({ type: "session", state: "ready" });
    r.session.reopenSockets();
    await settle();
    expect([r.you().length, them().length]).toEqual([3, 1]);
    expect(r.session.view().legStatus.them).toBe(false);

    await r.session.stop();
    await r.session.start(PARAMS);
    expect(them()).toHaveLength(2);
  });

  test("a failing create is traced with its step and status and ends the start", async () => {
    const r = relay(() => new Response("{}", { status: 409 }));
    await r.session.start(PARAMS);
    expect(r.traces).toContainEqual(["startup_step", { step: "create_event", at: "error", kind: "http", status: 409 }]);
    expect(r.session.view()).toMatchObject({ state: "disconnected", error: "Event creation failed (409)" });
    expect(r.audio).toEqual([]);
  });

  test("auto-end warnings: shown, traced once per label; extend clears it on success", async () => {
    const r = relay();
    await r.session.start(PARAMS);
    const you = r.you()[0];
    you.say({ type: "session", state: "ready" });
    you.say({ type: "auto-end-warning", reason: "idle", secondsRemaining: 60 });
    you.say({ type: "auto-end-warning", reason: "idle", secondsRemaining: 30 });
    you.say({ type: "auto-end-warning", reason: "weird", secondsRemaining: 10 });
    expect(r.traces.filter(([type]) => type === "auto_end_warning").map(([, d]) => d)).toEqual([
      { reason: "idle", secondsRemaining: 60 },
      { reason: "other", secondsRemaining: 10 },
    ]);
    expect(r.session.view().autoEndWarning).toEqual({ reason: "weird", secondsRemaining: 10 });
    r.session.continueEvent();
    await settle();
    expect(r.requests.at(-1)).toBe("POST https://svc.example/api/events/e1/extend");
    expect(r.traces.at(-1)).toEqual(["auto_end_extend", { ok: true }]);
    expect(r.session.view().autoEndWarning).toBeNull();
  });
});

describe("the end of a meeting the service did not take", () => {
  const offline = () => Promise.reject(new TypeError("offline"));
  const deletes = (r: ReturnType<typeof relay>) => r.requests.filter((request) => request.startsWith("DELETE")).length;
  const meeting = async (r: ReturnType<typeof relay>) => {
    await r.session.start(PARAMS);
    r.you()[0].say({ type: "session", state: "ready" });
    await r.session.stop();
    await settle();
  };
  beforeEach(() => void vi.spyOn(console, "warn").mockImplementation(() => undefined));
  afterEach(() => void vi.restoreAllMocks());

  test("is kept on this computer (without the key) and asked again 1, 2, 4, 8 s, then every 15 s apart, until the service takes it", async () => {
    let network = false;
    const r = relay(created, () => (network ? deleted() : offline()));
    await meeting(r);
    expect(r.deps.ends.read()).toEqual([{ server: "https://svc.example", eventId: "e1" }]);
    const triesAfter = [1_000, 2_000, 4_000, 8_000, 15_000, 15_000];
    const counts: number[] = [];
    for (const ms of triesAfter) {
      await vi.advanceTimersByTimeAsync(ms - 1);
      counts.push(deletes(r));
      await vi.advanceTimersByTimeAsync(1);
      counts.push(deletes(r));
    }
    expect(counts).toEqual([1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7]);
    network = true;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(deletes(r)).toBe(8);
    expect(r.deps.ends.read()).toEqual([]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(deletes(r)).toBe(8);
  });

  test("the tries are bounded; the next start, after a restart too, ends it before it creates its meeting, and a 409 then is said with what to do", async () => {
    let creates = 0;
    const r = relay(() => (++creates === 1 ? created() : new Response("{}", { status: 409 })), offline);
    await meeting(r);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(deletes(r)).toBe(END_TRIES);
    expect(r.deps.ends.read()).toEqual([{ server: "https://svc.example", eventId: "e1" }]);

    const restarted = new RelaySession(r.deps);
    r.requests.length = 0;
    await restarted.start(PARAMS);
    expect(r.requests).toEqual(["DELETE https://svc.example/api/events/e1", "POST https://svc.example/api/events"]);
    expect(r.traces.at(-1)).toEqual(["startup_step", { step: "create_event", at: "error", kind: "http", status: 409, unended: true }]);
  });

  test("a refused end (401, 403) is not asked again and is said as the account refused", async () => {
    const r = relay(created, () => new Response(null, { status: 401 }));
    await meeting(r);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deletes(r)).toBe(1);
    expect(r.deps.ends.read()).toEqual([]);
    expect(r.session.view().accountRefused).toBe(true);
  });
});

describe("the hosted account's caption stream and the audio sockets", () => {
  test.each<[string, StreamHealth[], number]>([
    ["silent, then back", ["open", "late", "open"], 1],
    ["silent, then unreachable, then back", ["open", "late", "paused", "open"], 1],
    ["unreachable, then back", ["open", "paused", "open"], 1],
    ["two outages in a row", ["open", "late", "paused", "open", "paused", "open"], 2],
    ["still down", ["open", "late", "paused"], 0],
    ["opened the first time", ["open"], 0],
  ])("both sides' sockets are opened anew when the stream comes back: %s", async (_, healths, reopenings) => {
    const r = relay();
    const binding = createAccountBinding();
    binding.bindAccount({ server: PARAMS.baseUrl, key: PARAMS.customerToken });
    const { session } = hostedAccount({ platform: r.platform, binding, createWorker: r.deps.createWorker, openAudio: r.deps.openAudio })(r.deps.trace);
    await session.start(PARAMS);
    for (const health of healths) {
      r.you().at(-1)!.say({ type: "session", state: "ready" });
      binding.noteStreamHealth(health);
      await settle();
    }
    expect(r.workers.map((w) => w.init.wsUrl.split("?")[1])).toEqual(Array(reopenings + 1).fill(["speaker=you", "speaker=them"]).flat());
    await session.stop();
  });
});

test("each side's sound that did not reach the service is counted from its own socket, and from the stream's last word when the path died unseen unless the socket let go shows its sound arrived; the stop traces it per side", async () => {
  const r = relay();
  const binding = createAccountBinding();
  binding.bindAccount({ server: PARAMS.baseUrl, key: PARAMS.customerToken });
  const { session } = hostedAccount({ platform: r.platform, binding, createWorker: r.deps.createWorker, openAudio: r.deps.openAudio })(r.deps.trace);
  const them = () => r.workers.filter((w) => w.init.wsUrl.includes("speaker=them"));
  const flowing = () => {
    r.you().at(-1)!.say({ type: "session", state: "ready" });
    for (const worker of [r.you().at(-1)!, them().at(-1)!]) worker.say({ type: "first-audio", at: 1 });
  };
  await session.start(PARAMS);
  // The wait for the service's first ready is no loss.
  await vi.advanceTimersByTimeAsync(2_000);
  flowing();
  binding.noteStreamHealth("open");
  // The you socket drops on its own at 10 s, and both sides are opened anew; they take sound at 13 s.
  await vi.advanceTimersByTimeAsync(10_000);
  r.you().at(-1)!.say({ type: "close", code: 1006, wasClean: false, wasOpened: true });
  await vi.advanceTimersByTimeAsync(3_000);
  flowing();
  // At 30 s the stream is found silent (its last word at 22 s), then unreachable; back at 40 s, and
  // both sides' new sockets take sound at 42 s.
  await vi.advanceTimersByTimeAsync(17_000);
  binding.noteStreamHealth("late");
  await vi.advanceTimersByTimeAsync(5_000);
  binding.noteStreamHealth("paused");
  await vi.advanceTimersByTimeAsync(5_000);
  binding.noteStreamHealth("open");
  await settle();
  await vi.advanceTimersByTimeAsync(2_000);
  flowing();
  // The you socket let go closes cleanly: its sound was held up on the way, not lost; the them
  // socket let go never closes.
  r.you().at(-2)!.say({ type: "close", code: 1000, reason: "user stop", wasClean: true, wasOpened: true });
  await vi.advanceTimersByTimeAsync(8_000);
  await session.stop();
  expect(r.traces.filter(([type]) => type === "transcription")).toEqual([["transcription", { at: "stop", notTranscribedSeconds: { you: 5, them: 23 } }]]);
});

describe("the meeting start with a hosted account", () => {
  test("the binding follows the event; an event without caption access is stopped and refused", async () => {
    const platform = new MemoryPlatform()
      .handle("ai_status_get", () => ({ ready: true, account: true }))
      .handle("zemly_account_get", () => ({ server: "https://svc.example", key: "zemly_ak_k" }))
      .handleHttp((_url, options) => (options.method === "POST" ? Response.json({ id: "e1", dual_capture: true }) : new Response(null, { status: 204 })));
    const binding = createAccountBinding();
    const traces: unknown[] = [];
    const start = new MeetingStart({ platform, trace: (type, data) => traces.push([type, data]), makeHosted: hostedAccount({ platform, binding }) });
    await start.start(PARAMS);
    await settle();
    expect(binding.getAccountBinding()).toMatchObject({ mode: "account", server: "https://svc.example", eventId: "e1", access: null });
    expect(traces).toContainEqual(["account_stream", { at: "no_access" }]);
    expect(start.view()).toMatchObject({ error: { key: "capture.start.failed" }, session: { state: "disconnected" } });
  });
});
