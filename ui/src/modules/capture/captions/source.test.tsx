// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { StreamHealth } from "./hostedStream";
import { useCaptionEventSource } from "./source";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

test("one stream for the meeting's life: new renders reuse it; captions sent again after a reopening are handed on once; going away aborts it", async () => {
  const bodies: ReadableStreamDefaultController<Uint8Array>[] = [];
  const signals: AbortSignal[] = [];
  const get = vi.fn(async (_url: string, init: RequestInit) => {
    signals.push(init.signal!);
    return new Response(new ReadableStream<Uint8Array>({ start: (c) => void bodies.push(c) }));
  }) as unknown as typeof fetch;
  const send = (text: string) => bodies.at(-1)!.enqueue(new TextEncoder().encode(text));
  const health: StreamHealth[] = [];
  // Each render brings new functions: none of that may reopen the stream.
  const { result, rerender, unmount } = renderHook(({ n }) => useCaptionEventSource("https://svc/s", true, () => n, (h) => health.push(h), get), { initialProps: { n: 0 } });
  const got: (string | undefined)[] = [];
  result.current.subscribe((message) => got.push(message.lastEventId));
  for (let n = 1; n < 6; n++) rerender({ n });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(get).toHaveBeenCalledTimes(1);

  send("event: caption\nid: 1\ndata: {}\n\nevent: other\nid: 2\ndata: {}\n\n");
  bodies[0].close();
  await act(() => vi.advanceTimersByTimeAsync(1_000));
  // A service that sends everything again: only what is new is handed on.
  for (const id of ["1", "3"]) send(`event: caption\nid: ${id}\ndata: {}\n\n`);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(got).toEqual(["1", "3"]);
  expect(health).toEqual(["open", "paused", "open"]);
  unmount();
  expect(signals.map((s) => s.aborted)).toEqual([true, true]);
});
