// The shell's channels as the page reads them from its mailbox: pieces arrive whole and in order,
// without a copy each (a channel's pieces come tens of times a second).
import { afterEach, beforeEach, expect, test, vi } from "vitest";

/** One mailbox answer: channel frames (kind 2, channel id, length, bytes), one after another. */
function batch(pieces: [number, number[]][]): ArrayBuffer {
  const bytes = pieces.flatMap(([id, data]) => {
    const head = new DataView(new ArrayBuffer(9));
    head.setUint8(0, 2);
    head.setUint32(1, id, true);
    head.setUint32(5, data.length, true);
    return [...new Uint8Array(head.buffer), ...data];
  });
  return Uint8Array.from(bytes).buffer;
}

beforeEach(() => {
  vi.resetModules();
  vi.stubGlobal("location", { protocol: "zemly:", host: "localhost" });
});
afterEach(() => vi.unstubAllGlobals());

test("a channel's pieces arrive whole, in order, as views of the bytes the page read with them", async () => {
  const answers = [batch([[1, [1, 2, 3]], [2, [9]], [1, [4, 5]]]), batch([[1, [6]]])];
  const read: ArrayBuffer[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    if (url.endsWith("/__bus/open")) return new Response("1");
    const next = answers.shift();
    if (!next) return new Promise(() => undefined); // the mailbox waits
    read.push(next);
    return new Response(next);
  });
  const { Channel } = await import("@webshell");
  const pieces: Uint8Array[] = [];
  new Channel((piece) => pieces.push(piece));
  await vi.waitFor(() => expect(pieces).toHaveLength(3));
  expect(pieces.map((piece) => [...piece])).toEqual([[1, 2, 3], [4, 5], [6]]);
  // Each piece's buffer is the whole answer it came in, read once.
  expect(pieces.map((piece) => piece.buffer.byteLength)).toEqual([read[0].byteLength, read[0].byteLength, read[1].byteLength]);
  expect(pieces[0].buffer).toBe(pieces[1].buffer);
});
