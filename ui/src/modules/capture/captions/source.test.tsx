// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useCaptionEventSource } from "./source";

/** An EventSource the test drives. */
class FakeSource extends EventTarget {
  static readonly CLOSED = 2;
  readyState = 0;
  closed = false;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    super();
  }
  close() {
    this.closed = true;
  }
  fail(closed = true) {
    if (closed) this.readyState = FakeSource.CLOSED;
    this.onerror?.();
  }
}

let opened: FakeSource[];
const open = (url: string) => {
  const source = new FakeSource(url);
  opened.push(source);
  return source as unknown as EventSource;
};

beforeEach(() => {
  vi.useFakeTimers();
  opened = [];
  vi.stubGlobal("EventSource", FakeSource);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

test("the hosted stream hands on its captions, reopens after 1, 2, 4, 8 and 15 s, and gives up when the fifth reopening fails", async () => {
  const trace: unknown[] = [];
  const { result } = renderHook(() => useCaptionEventSource("https://acct/api/events/e1/stream", true, (type, data) => trace.push([type, data]), open));
  const got: unknown[] = [];
  result.current.subscribe((message) => got.push(message));
  opened[0].onopen?.();
  opened[0].dispatchEvent(new MessageEvent("caption", { data: '{"type":"stream_ended"}', lastEventId: "7" }));
  expect(got).toEqual([{ data: '{"type":"stream_ended"}', lastEventId: "7" }]);
  opened[0].fail(false); // still connected: it retries by itself
  expect(opened).toHaveLength(1);

  const delays: number[] = [];
  for (let n = 0; n < 5; n++) {
    opened.at(-1)!.fail();
    const before = opened.length;
    let waited = 0;
    while (opened.length === before) {
      await act(() => vi.advanceTimersByTimeAsync(500));
      waited += 500;
    }
    delays.push(waited);
  }
  expect(delays).toEqual([1_000, 2_000, 4_000, 8_000, 15_000]);
  opened.at(-1)!.fail();
  await act(() => vi.advanceTimersByTimeAsync(60_000));
  expect(opened).toHaveLength(6);
  expect(trace).toEqual([["captions", { at: "open" }], ["captions", { at: "gave_up", attempts: 5 }]]);
});

test("a reopening that succeeds is traced with the attempts it took; going away closes the stream", async () => {
  const trace: unknown[] = [];
  const { unmount } = renderHook(() => useCaptionEventSource("u", true, (type, data) => trace.push([type, data]), open));
  opened[0].fail();
  await act(() => vi.advanceTimersByTimeAsync(1_000));
  opened[1].fail();
  await act(() => vi.advanceTimersByTimeAsync(2_000));
  opened[2].onopen?.();
  expect(trace).toEqual([["captions", { at: "reopen", afterAttempts: 2 }]]);
  unmount();
  expect(opened[2].closed).toBe(true);
});

test("one stream for the meeting's life: new renders and openers reuse it; captions sent again after a reopening are handed on once", async () => {
  // The default opener: the page's own EventSource.
  vi.stubGlobal(
    "EventSource",
    class extends FakeSource {
      constructor(url: string) {
        super(url);
        opened.push(this);
      }
    },
  );
  // Each render brings a new trace function; with `fresh`, a new opener too.
  const { result, rerender } = renderHook(({ trace, fresh }) => useCaptionEventSource("u", true, trace, fresh ? (url) => new EventSource(url) : undefined), {
    initialProps: { trace: () => undefined, fresh: false },
  });
  const got: (string | undefined)[] = [];
  result.current.subscribe((message) => got.push(message.lastEventId));
  for (let n = 0; n < 6; n++) rerender({ trace: () => undefined, fresh: n % 2 === 1 });
  expect(opened).toHaveLength(1);

  const caption = (source: FakeSource, id: string) => source.dispatchEvent(new MessageEvent("caption", { data: "{}", lastEventId: id }));
  caption(opened[0], "1");
  caption(opened[0], "2");
  opened[0].fail();
  await act(() => vi.advanceTimersByTimeAsync(1_000));
  // A fresh connection cannot say where it left off: the service sends everything again.
  for (const id of ["1", "2", "3"]) caption(opened[1], id);
  expect(got).toEqual(["1", "2", "3"]);
});
