// The bridge's contract: what a page may rely on from the shell, checked from a page of window
// "main". The real shell runs it inside its suite (WebKitGTK); the UI's loopback stand-in runs it
// in Chromium (ui/e2e), so the stand-in cannot drift from the shell.
import { Channel, emit, invoke } from "../../js/index.js";
import { fnv1a, nextEvent } from "./common.js";

export type Test = (name: string, body: () => Promise<void>) => Promise<void>;

/** Reports each check as "ok - name" or "not ok - name: why" through the "report" command, and counts them. */
export function reportingTests(): { test: Test; report: (line: string) => Promise<unknown>; counts: { passed: number; failed: number } } {
  const counts = { passed: 0, failed: 0 };
  const report = (line: string) => invoke("report", { line });
  const test: Test = async (name, body) => {
    try {
      await body();
      counts.passed++;
      await report(`ok - ${name}`);
    } catch (error) {
      counts.failed++;
      await report(`not ok - ${name}: ${error instanceof Error ? error.message : JSON.stringify(error)}`);
    }
  };
  return { test, report, counts };
}

export function expect(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

// Compares JSON values regardless of the order of object keys.
export function same(a: unknown, b: unknown): boolean {
  const canonical = (value: unknown): unknown =>
    Array.isArray(value)
      ? value.map(canonical)
      : value !== null && typeof value === "object"
        ? Object.fromEntries(Object.entries(value).sort(([x], [y]) => (x < y ? -1 : 1)).map(([k, v]) => [k, canonical(v)]))
        : value;
  return JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));
}

export async function rejection(call: Promise<unknown>): Promise<unknown> {
  try {
    await call;
  } catch (error) {
    return error;
  }
  throw new Error("the call did not fail");
}

export interface Inspected {
  window: string;
  raw: boolean;
  leg: string | null;
  length: number;
  sum: number;
}

export async function runContract(test: Test): Promise<void> {
  await test("pages are a secure context", async () => {
    expect(window.isSecureContext && typeof crypto.randomUUID === "function", "not a secure context");
    expect(navigator.mediaDevices !== undefined, "no media devices");
  });

  await test("a 3,200-byte raw body arrives byte-exact with its leg and the calling window", async () => {
    const body = Uint8Array.from({ length: 3200 }, (_, i) => (i * 7 + 3) & 0xff);
    const seen = await invoke<Inspected>("inspect", body, { headers: { leg: "them" } });
    expect(same(seen, { window: "main", raw: true, leg: "them", length: 3200, sum: fnv1a(body) }), JSON.stringify(seen));
  });

  await test("a JSON body is not raw and has no leg", async () => {
    const seen = await invoke<Inspected>("inspect", { a: 1 });
    expect(seen.raw === false && seen.leg === null && seen.window === "main", JSON.stringify(seen));
  });

  await test("a binary answer arrives as bytes", async () => {
    const body = Uint8Array.from({ length: 1024 }, (_, i) => i & 0xff);
    const answer = await invoke<Uint8Array>("echo_bytes", body);
    expect(answer instanceof Uint8Array && answer.length === 1024 && answer.every((b, i) => b === body[i]), "bytes differ");
  });

  await test("error answers reject with the value as sent", async () => {
    expect((await rejection(invoke("fail"))) === "it failed", "sentence");
    const object = { code: -32009, message: "wrong_window", data: null };
    expect(same(await rejection(invoke("fail", { value: object })), object), "object");
  });

  await test("an unknown command and a case variant are not found", async () => {
    expect((await rejection(invoke("no_such_command"))) === "command no_such_command not found", "unknown");
    expect((await rejection(invoke("Inspect"))) === "command Inspect not found", "case variant");
    expect((await rejection(invoke("nope|read"))) === "command nope|read not found", "unknown extension");
  });

  await test("an answer from another thread arrives", async () => {
    const value = { list: [1, "two", null], nested: { ok: true } };
    expect(same(await invoke("answer_later", { value }), value), "value differs");
  });

  await test("an answer keeps its members in the order the command wrote them", async () => {
    const value = { zeta: 1, alpha: { was: true, is: null }, mid: [{ b: 1, a: 2 }] };
    const answer = await invoke("answer_later", { value });
    expect(JSON.stringify(answer) === JSON.stringify(value), JSON.stringify(answer));
  });

  await test("a native event to main reaches main", async () => {
    const mine = nextEvent<{ n: number }>("probe:targeted", 10000);
    await invoke("emit", { target: "main", event: "probe:targeted", payload: { n: 1 } });
    expect(same(await mine, { n: 1 }), "main did not get it");
  });

  await test("events from a page reach native listeners and the pages", async () => {
    const back = nextEvent<{ k: string }>("probe:from-page", 10000);
    await emit("probe:from-page", { k: "v" });
    expect(same(await back, { k: "v" }), "the page did not get its own event");
    const native = await invoke<string[]>("native_seen");
    expect(native.includes('probe:from-page {"k":"v"}'), JSON.stringify(native));
  });

  await test("a channel carries 1 MiB in pieces of at most 8 KiB, in order", async () => {
    const total = 1024 * 1024;
    const pieces: Uint8Array[] = [];
    let received = 0;
    let done: () => void = () => {};
    const all = new Promise<void>((resolve) => (done = resolve));
    const channel = new Channel((piece) => {
      pieces.push(piece);
      received += piece.length;
      if (received >= total) done();
    });
    await invoke("push", { channel, total, piece: 8192 });
    await Promise.race([all, new Promise((_, reject) => setTimeout(() => reject(new Error(`only ${received} bytes`)), 30000))]);
    channel.close();
    expect(pieces.length === 128 && pieces.every((p) => p.length === 8192), `pieces: ${pieces.length}`);
    let at = 0;
    for (const piece of pieces) {
      for (const byte of piece) {
        if (byte !== at % 251) throw new Error(`byte ${at} is ${byte}`);
        at++;
      }
    }
  });
}
