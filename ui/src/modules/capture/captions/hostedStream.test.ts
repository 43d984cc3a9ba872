import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { followCaptionStream, QUIET_MS, SseParser, type SseEvent, type StreamHealth } from "./hostedStream";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

test.each<[string, string[], SseEvent[]]>([
  ["events split anywhere, comments skipped", ["event: cap", "tion\nid: 7\ndata: {\"a\"", ":1}\n\n: keep-alive\n\n"], [{ event: "caption", data: '{"a":1}', lastEventId: "7" }]],
  ["CRLF and CR line ends, data lines joined, no space after the colon", ["data:one\r\ndata: two\r\rdata: three\n\n"], [{ event: "message", data: "one\ntwo", lastEventId: "" }, { event: "message", data: "three", lastEventId: "" }]],
  ["the last id holds for later events; an event without data is not handed on", ["id: 4\nevent: caption\n\nevent: caption\ndata: x\n\n"], [{ event: "caption", data: "x", lastEventId: "4" }]],
  ["an unfinished event is not handed on", ["event: caption\ndata: x\n"], []],
])("the wire format: %s", (_, chunks, expected) => {
  const seen: SseEvent[] = [];
  const parser = new SseParser((event) => seen.push(event));
  for (const chunk of chunks) parser.feed(chunk);
  expect(seen).toEqual(expected);
});

/** A service on the wire: each request is answered by the next entry of `answers` (the last repeats). */
function service(answers: (number | "hang")[]) {
  const requests: { at: number; lastEventId: string | null }[] = [];
  const open: ReadableStreamDefaultController<Uint8Array>[] = [];
  const encoder = new TextEncoder();
  const get = (async (_url: string, init: RequestInit) => {
    requests.push({ at: Date.now(), lastEventId: new Headers(init.headers).get("Last-Event-ID") });
    const answer = answers[Math.min(requests.length - 1, answers.length - 1)];
    if (answer === "hang") return new Promise<never>((_, fail) => init.signal!.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError"))));
    if (answer !== 200) return new Response("no", { status: answer });
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
    init.signal!.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
    open.push(controller);
    return new Response(body, { headers: { "content-type": "text/event-stream" } });
  }) as typeof fetch;
  const send = (text: string) => open.at(-1)!.enqueue(encoder.encode(text));
  const caption = (id: number) => send(`event: caption\nid: ${id}\ndata: {"id":${id}}\n\n`);
  return { get, requests, send, caption, end: () => open.at(-1)!.close() };
}

function follow(answers: (number | "hang")[]) {
  const wire = service(answers);
  const events: string[] = [];
  const health: StreamHealth[] = [];
  const traces: unknown[] = [];
  const stop = followCaptionStream({
    url: "https://svc/api/events/e1/stream?access=a",
    fetch: wire.get,
    onEvent: (event) => events.push(event.lastEventId),
    onHealth: (h) => health.push(h),
    trace: (type, data) => traces.push([type, data]),
  });
  return { ...wire, events, health, traces, stop };
}

test("a refusing service is asked again after 1, 2 and then every 4 s for as long as it takes; the first answer resumes", async () => {
  const start = Date.now();
  const s = follow([500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 200]);
  await vi.advanceTimersByTimeAsync(40_000);
  const gaps = s.requests.slice(1).map((r, n) => r.at - s.requests[n].at);
  expect(gaps).toEqual([1_000, 2_000, 4_000, 4_000, 4_000, 4_000, 4_000, 4_000, 4_000, 4_000, 4_000]);
  expect(s.requests.at(-1)!.at - start).toBe(39_000);
  expect(s.health).toEqual(["paused", "open"]);
  s.stop();
});

test("a stream refused for the account (401, 403) says so and is still asked again", async () => {
  const s = follow([200, 403, 401, 200]);
  await vi.advanceTimersByTimeAsync(0);
  s.end();
  await vi.advanceTimersByTimeAsync(7_000);
  expect(s.health).toEqual(["open", "paused", "refused", "open"]);
  expect(s.requests).toHaveLength(4);
  s.stop();
});

test("a stream that carries nothing, not even a keep-alive, is taken as dead and reopened at once after the last caption it saw", async () => {
  const s = follow([200, "hang", 200]);
  await vi.advanceTimersByTimeAsync(0);
  s.caption(1);
  s.caption(2);
  // Keep-alives hold it open however long no caption comes.
  for (let n = 0; n < 4; n++) {
    await vi.advanceTimersByTimeAsync(QUIET_MS - 1_000);
    s.send(": keep-alive\n\n");
  }
  expect(s.requests).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(QUIET_MS + 10);
  // The new connection hangs as well: captions stay late until one answers.
  expect(s.requests.map((r) => r.lastEventId)).toEqual([null, "2"]);
  expect(s.health).toEqual(["open", "late"]);
  await vi.advanceTimersByTimeAsync(QUIET_MS + 10);
  expect(s.requests.map((r) => r.lastEventId)).toEqual([null, "2", "2"]);
  s.caption(3);
  await vi.advanceTimersByTimeAsync(0);
  expect(s.events).toEqual(["1", "2", "3"]);
  expect(s.health).toEqual(["open", "late", "open"]);
  expect(s.traces).toContainEqual(["captions", { at: "silent", afterMs: QUIET_MS }]);
  s.stop();
});

test("a service that never sends a keep-alive is not taken as dead for its silence", async () => {
  const s = follow([200]);
  await vi.advanceTimersByTimeAsync(0);
  s.send(": stream open\n\n");
  s.caption(1);
  await vi.advanceTimersByTimeAsync(10 * QUIET_MS);
  expect(s.requests).toHaveLength(1);
  expect(s.health).toEqual(["open"]);
  s.stop();
});

test("a stream the service ends is reopened after 1 s with the last id; stopping aborts it and asks for nothing more", async () => {
  const s = follow([200]);
  await vi.advanceTimersByTimeAsync(0);
  s.caption(5);
  s.end();
  await vi.advanceTimersByTimeAsync(999);
  expect(s.requests).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(s.requests.map((r) => r.lastEventId)).toEqual([null, "5"]);
  expect(s.health).toEqual(["open", "paused", "open"]);
  s.stop();
  await vi.advanceTimersByTimeAsync(60_000);
  expect(s.requests).toHaveLength(2);
  expect(s.health).toEqual(["open", "paused", "open"]);
});
