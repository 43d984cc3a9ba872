// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import { expect, test } from "vitest";
import { useLevelMeter } from "./useLevelMeter";
import type { CaptureNode } from "./recorder";

function fakeNode() {
  const asked: unknown[] = [];
  const port = Object.assign(new EventTarget(), { start: () => {}, postMessage: (message: unknown) => void asked.push(message) });
  const send = (data: unknown) => port.dispatchEvent(new MessageEvent("message", { data }));
  return { node: { port } as unknown as CaptureNode, send, asked };
}

test("the meter follows meter messages only, asks the node for them while it listens, and reads 0 without a node or once the node goes", () => {
  const { node, send, asked } = fakeNode();
  const { result, rerender } = renderHook(({ n }) => useLevelMeter(n), { initialProps: { n: node as CaptureNode | null } });
  expect(result.current.current).toBe(0);
  send({ type: "meter", peak: 0.4 });
  send(new ArrayBuffer(960)); // a frame on the node's own port
  send({ type: "meter", peak: "loud" });
  expect(result.current.current).toBe(0.4);
  rerender({ n: null });
  expect(result.current.current).toBe(0);
  expect(asked).toEqual([{ type: "meter", on: true }, { type: "meter", on: false }]);
  send({ type: "meter", peak: 0.9 });
  expect(result.current.current).toBe(0);
});
