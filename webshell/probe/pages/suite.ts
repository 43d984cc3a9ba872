// The real-shell suite: run in window "main" of webshell-probe, it exercises the bridge from
// WebKitGTK and ends with one "N passed, N failed" line.
import { Channel, emit, emitTo, invoke, listen } from "../../js/index.js";
import { bigText, fnv1a, nextEvent, panelReady } from "./common.js";

const MiB = 1024 * 1024;
let passed = 0;
let failed = 0;

function report(line: string): Promise<unknown> {
  return invoke("report", { line });
}

function expect(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

// Compares JSON values regardless of the order of object keys.
function same(a: unknown, b: unknown): boolean {
  const canonical = (value: unknown): unknown =>
    Array.isArray(value)
      ? value.map(canonical)
      : value !== null && typeof value === "object"
        ? Object.fromEntries(Object.entries(value).sort(([x], [y]) => (x < y ? -1 : 1)).map(([k, v]) => [k, canonical(v)]))
        : value;
  return JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));
}

async function rejection(call: Promise<unknown>): Promise<unknown> {
  try {
    await call;
  } catch (error) {
    return error;
  }
  throw new Error("the call did not fail");
}

async function test(name: string, body: () => Promise<void>): Promise<void> {
  try {
    await body();
    passed++;
    await report(`ok - ${name}`);
  } catch (error) {
    failed++;
    await report(`not ok - ${name}: ${error instanceof Error ? error.message : JSON.stringify(error)}`);
  }
}

interface Inspected {
  window: string;
  raw: boolean;
  leg: string | null;
  length: number;
  sum: number;
}

async function run(): Promise<void> {
  const panel = await panelReady<{ inspect: Inspected }>();

  await test("pages are a secure context", async () => {
    expect(window.isSecureContext && typeof crypto.randomUUID === "function", "not a secure context");
    expect(navigator.mediaDevices !== undefined, "no media devices");
  });

  await test("a 3,200-byte raw body arrives byte-exact with its leg and the calling window", async () => {
    const body = Uint8Array.from({ length: 3200 }, (_, i) => (i * 7 + 3) & 0xff);
    const seen = await invoke<Inspected>("inspect", body, { headers: { leg: "them" } });
    expect(same(seen, { window: "main", raw: true, leg: "them", length: 3200, sum: fnv1a(body) }), JSON.stringify(seen));
    const fromPanel = panel.inspect;
    expect(same(fromPanel, { window: "panel", raw: true, leg: "you", length: 3, sum: fnv1a(new Uint8Array([1, 2, 3])) }),
      `panel: ${JSON.stringify(fromPanel)}`);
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

  await test("an event to main reaches main and native listeners, not the panel", async () => {
    const mine = nextEvent<{ n: number }>("probe:targeted", 10000);
    const panelSaw = nextEvent<string[]>("probe:panel-saw", 10000);
    await invoke("emit", { target: "main", event: "probe:targeted", payload: { n: 1 } });
    await invoke("emit", { event: "probe:all", payload: 2 });
    expect(same(await mine, { n: 1 }), "main did not get it");
    // The panel reads its events in order: had it got the targeted one, it would list it first.
    expect(same(await panelSaw, ["probe:all"]), `the panel saw ${JSON.stringify(await panelSaw)}`);
    const native = await invoke<string[]>("native_seen");
    expect(native.includes('probe:targeted@main {"n":1}') && native.includes("probe:all 2"), JSON.stringify(native));
  });

  await test("events from a page reach native listeners and the pages", async () => {
    const back = nextEvent<{ k: string }>("probe:from-page", 10000);
    await emit("probe:from-page", { k: "v" });
    expect(same(await back, { k: "v" }), "the page did not get its own event");
    const native = await invoke<string[]>("native_seen");
    expect(native.includes('probe:from-page {"k":"v"}'), JSON.stringify(native));
  });

  await test("a 64 MiB event from the panel to main arrives intact", async () => {
    const size = 64 * MiB;
    const big = nextEvent<{ text: string }>("probe:big", 120000);
    await emitTo("panel", "probe:send-big", { size });
    const { text } = await big;
    expect(text.length === size, `length ${text.length}`);
    expect(text === bigText(size), "the text differs");
  });

  await test("a channel carries 1 MiB in pieces of at most 8 KiB, in order", async () => {
    const total = MiB;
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

  await test("a window hook can refuse a close; a destroyed window is reported and events to it go nowhere", async () => {
    expect((await invoke("close_window", { window: "panel" })) === true, "the panel closed");
    expect((await invoke("destroy_window", { window: "panel" })) === false, "the panel is still there");
    await invoke("emit", { target: "panel", event: "probe:targeted", payload: 3 });
    const native = await invoke<string[]>("native_seen");
    const windows = native.filter((line) => line.startsWith("window "));
    expect(same(windows, ["window panel close requested", "window panel destroyed"]), JSON.stringify(windows));
  });

  await report(`${passed} passed, ${failed} failed`);
  await invoke("finish", { code: failed === 0 ? 0 : 1 });
}

void listen("probe:never", () => {}).then(run).catch(async (error) => {
  await report(`not ok - the suite stopped: ${String(error)}`);
  await report(`${passed} passed, ${failed + 1} failed`);
  await invoke("finish", { code: 1 });
});
