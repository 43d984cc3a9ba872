import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ThemLegRelay, type RelayWorkerLike } from "./relay";
import { serveRelay, type RelaySocket, type WorkerScope } from "./relayWorker";

class FakeSocket implements RelaySocket {
  readyState = 0;
  bufferedAmount = 0;
  binaryType: BinaryType = "blob";
  onopen: RelaySocket["onopen"] = null;
  onmessage: RelaySocket["onmessage"] = null;
  onerror: RelaySocket["onerror"] = null;
  onclose: RelaySocket["onclose"] = null;
  sent: ArrayBuffer[] = [];
  closedWith: [number?, string?][] = [];
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {}
  send(data: ArrayBuffer) {
    this.sent.push(data);
  }
  close(code?: number, reason?: string) {
    this.closedWith.push([code, reason]);
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  say(message: unknown) {
    this.onmessage?.(new MessageEvent("message", { data: JSON.stringify(message) }));
  }
  closed(code: number, wasClean: boolean) {
    this.readyState = 3;
    this.onclose?.({ code, reason: "", wasClean } as CloseEvent);
  }
}

function worker(openSocket?: (url: string, protocols: string[]) => RelaySocket) {
  const posted: Record<string, unknown>[] = [];
  const scope: WorkerScope & { ended: boolean } = { onmessage: null, postMessage: (m) => posted.push(m as Record<string, unknown>), close: () => void (scope.ended = true), ended: false };
  const sockets: FakeSocket[] = [];
  const clock = { now: 42 };
  serveRelay(scope, openSocket ?? ((url, protocols) => sockets[sockets.push(new FakeSocket(url, protocols)) - 1]), () => clock.now);
  const frames = new MessageChannel();
  scope.onmessage!(new MessageEvent("message", { data: { type: "init", wsUrl: "wss://svc/api/audio-in/e", customerToken: "zemly_ak_k", pcmPort: frames.port2 } }));
  const frame = () => frames.port2.onmessage!(new MessageEvent("message", { data: new ArrayBuffer(960) }));
  const types = () => posted.map((m) => m.type);
  return { scope, posted, types, clock, socket: () => sockets[0], frame, send: (data: unknown) => scope.onmessage!(new MessageEvent("message", { data })) };
}

describe("the relay worker", () => {
  test("the key only in the second subprotocol; frames only between ready and ending; first-audio once per socket", () => {
    const w = worker();
    const socket = w.socket();
    expect(socket.url).toBe("wss://svc/api/audio-in/e");
    expect(socket.protocols).toEqual(["presenter", "presenter.zemly_ak_k"]);
    w.frame();
    socket.open();
    w.frame();
    expect(socket.sent).toHaveLength(0);
    socket.say({ type: "session", state: "ready" });
    w.frame();
    w.frame();
    socket.say({ type: "session", state: "ending" });
    w.frame();
    socket.say({ type: "session", state: "ready" });
    w.frame();
    expect(socket.sent).toHaveLength(3);
    expect(w.posted.filter((m) => m.type === "first-audio")).toEqual([{ type: "first-audio", at: 42 }]);
    expect(w.types()).toEqual(["open", "session", "first-audio", "session", "session"]);
  });

  test("the service's diagnostics reach the page; junk is ignored", () => {
    const w = worker();
    const socket = w.socket();
    socket.open();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    socket.say({ type: "error", message: "bad" });
    socket.say({ type: "warning", message: "slow" });
    socket.say({ type: "auto_end_warning", reason: "idle", seconds_remaining: 60 });
    socket.say({ type: "other" });
    socket.onmessage!(new MessageEvent("message", { data: "{not json" }));
    socket.onmessage!(new MessageEvent("message", { data: new ArrayBuffer(4) }));
    expect(w.posted.slice(1)).toEqual([
      { type: "server-error", message: "bad" },
      { type: "server-warning", message: "slow" },
      { type: "auto-end-warning", reason: "idle", secondsRemaining: 60 },
    ]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["[relay-worker] unparseable diagnostic:", "[relay-worker] unexpected binary from server"]);
    warn.mockRestore();
  });

  test("close: an open socket closes with 1000 'user stop'; the worker ends after reporting the close", () => {
    const w = worker();
    w.socket().open();
    w.send({ type: "close" });
    expect(w.socket().closedWith).toEqual([[1000, "user stop"]]);
    w.socket().closed(1000, true);
    expect(w.posted.at(-1)).toEqual({ type: "close", code: 1000, reason: "", wasClean: true, wasOpened: true });
    expect(w.scope.ended).toBe(true);
  });

  test("a close asked while connecting closes the socket as soon as it opens, so it never idles holding the key", () => {
    const w = worker();
    w.send({ type: "close" });
    expect(w.socket().closedWith).toEqual([]);
    w.socket().open();
    expect(w.socket().closedWith).toEqual([[1000, "user stop"]]);
  });

  test.each<[string, number[], boolean]>([
    ["a backlog that never drains for 4 s", [60_000, 70_000, 80_000, 90_000], true],
    ["a backlog that drains now and then", [60_000, 70_000, 40_000, 90_000, 100_000], false],
    ["a backlog of less than a second of sound", [48_000, 48_000, 48_000, 48_000, 48_000], false],
  ])("%s: the socket is given up, so the sound goes to a new one", (_, backlogs, givenUp) => {
    const w = worker();
    const socket = w.socket();
    socket.open();
    socket.say({ type: "session", state: "ready" });
    w.frame();
    // One frame a second, each finding the socket's backlog as given.
    for (const backlog of backlogs) {
      w.clock.now += 1_000;
      socket.bufferedAmount = backlog;
      w.frame();
    }
    expect(w.scope.ended).toBe(givenUp);
    expect(w.posted.filter((m) => m.type === "close")).toEqual(givenUp ? [{ type: "close", code: 1006, reason: "stalled", wasClean: false, wasOpened: true }] : []);
    expect(socket.sent).toHaveLength(givenUp ? 4 : 6);
    expect(socket.closedWith).toEqual(givenUp ? [[4000, "stalled"]] : []);
  });

  test("a socket that cannot be made reports a close at once", () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const w = worker(() => {
      throw new SyntaxError("bad url");
    });
    expect(w.posted).toEqual([{ type: "close", code: 1006, reason: "", wasClean: false, wasOpened: false }]);
    expect(w.scope.ended).toBe(true);
    vi.restoreAllMocks();
  });
});

describe("the them leg", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  function leg() {
    const workers: { posted: unknown[]; self: RelayWorkerLike }[] = [];
    const status: boolean[] = [];
    const refusals: number[] = [];
    const traces: [string, Record<string, unknown> | undefined][] = [];
    const relay = new ThemLegRelay({
      node: { port: { postMessage: () => undefined } },
      wsUrl: "wss://svc/api/audio-in/e?speaker=them",
      customerToken: "k",
      workerFactory: () => {
        const w = { posted: [] as unknown[], self: { onmessage: null, postMessage: (m: unknown) => w.posted.push(m) } as RelayWorkerLike };
        workers.push(w);
        return w.self;
      },
      onTrace: (type, data) => traces.push([type, data]),
      onStatus: (flowing) => status.push(flowing),
      onRefused: () => refusals.push(1),
      respawnCounter: { total: 0 },
    });
    const say = (data: unknown) => workers.at(-1)!.self.onmessage?.(new MessageEvent("message", { data }));
    const delays = () => traces.filter(([type]) => type === "reconnect").map(([, data]) => data?.delayMs);
    return { relay, workers, status, refusals, traces, say, delays };
  }

  test("reopened after 1.5, 3, 6, 12, 24, then every 30 s; after audio flowed, 1.5 s again; records thinned after five", () => {
    const l = leg();
    l.relay.connect();
    const reopenedAfter = (ms: number) => {
      const before = l.workers.length;
      l.say({ type: "close", code: 1006, wasClean: false, wasOpened: false });
      vi.advanceTimersByTime(ms - 1);
      const early = l.workers.length;
      vi.advanceTimersByTime(1);
      return early === before && l.workers.length === before + 1;
    };
    expect([1500, 3000, 6000, 12000, 24000, 30000, 30000].map(reopenedAfter)).toEqual(Array(7).fill(true));
    expect(l.delays()).toEqual([1500, 3000, 6000, 12000, 24000]);
    l.say({ type: "open" });
    l.say({ type: "first-audio", at: 1 });
    expect(reopenedAfter(1500)).toBe(true);
    expect(l.status).toEqual([...Array(7).fill(false), true, false]);
  });

  test("a policy close ends the leg for good and is reported as the account refused; dispose closes the worker and reports no audio", () => {
    const l = leg();
    l.relay.connect();
    l.say({ type: "close", code: 1006, wasClean: false, wasOpened: true });
    expect(l.refusals).toEqual([]);
    vi.runAllTimers();
    l.say({ type: "close", code: 1008, wasClean: true, wasOpened: true });
    vi.runAllTimers();
    expect(l.workers).toHaveLength(2);
    expect(l.refusals).toEqual([1]);
    l.traces.splice(0, 2);
    expect(l.traces).toEqual([["ws", { side: "them", at: "close", code: 1008, policy: true, wasClean: true, wasOpened: true }]]);

    const m = leg();
    m.relay.connect();
    m.relay.dispose();
    expect(m.workers[0].posted.at(-1)).toEqual({ type: "close" });
    expect(m.status).toEqual([false]);
    m.relay.connect();
    expect(m.workers).toHaveLength(1);
  });
});
