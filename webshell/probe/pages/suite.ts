// The real-shell suite: run in window "main" of webshell-probe, it exercises the bridge from
// WebKitGTK and ends with one "N passed, N failed" line.
import { Channel, emitTo, invoke, listen, listenJson } from "../../js/index.js";
import { bigText, fnv1a, mixedPayloads, nextEvent, panelReady } from "./common.js";
import { expect, reportingTests, runContract, same, type Inspected } from "./contract.js";

const MiB = 1024 * 1024;
const { test, report, counts } = reportingTests();

async function run(): Promise<void> {
  const panel = await panelReady<{ inspect: Inspected }>();

  await runContract(test);

  await test("a raw body from the panel arrives with its own window", async () => {
    const fromPanel = panel.inspect;
    expect(same(fromPanel, { window: "panel", raw: true, leg: "you", length: 3, sum: fnv1a(new Uint8Array([1, 2, 3])) }),
      `panel: ${JSON.stringify(fromPanel)}`);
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

  await test("a 64 MiB event from the panel to main arrives intact", async () => {
    const size = 64 * MiB;
    // Minutes on a loaded machine under the sanitizers; seconds otherwise.
    const big = nextEvent<{ text: string }>("probe:big", 300000);
    await emitTo("panel", "probe:send-big", { size });
    const { text } = await big;
    expect(text.length === size, `length ${text.length}`);
    expect(text === bigText(size), "the text differs");
  });

  await test("small and large events arrive in the order sent, byte for byte", async () => {
    const payloads = mixedPayloads();
    const expected = payloads.map((json) => `${json.length}:${fnv1a(json)}`);
    const received = async (send: () => Promise<unknown>): Promise<string[]> => {
      const seen: string[] = [];
      let done: () => void = () => {};
      const all = new Promise<void>((resolve) => (done = resolve));
      const stop = await listenJson("probe:mixed", (json) => {
        seen.push(`${json.length}:${fnv1a(json)}`);
        if (seen.length === expected.length) done();
      });
      await send();
      await Promise.race([all, new Promise((resolve) => setTimeout(resolve, 120000))]);
      stop();
      return seen;
    };
    // From the native side in one burst: the page reads them in one batch.
    const burst = new Uint8Array(payloads.reduce((sum, json) => sum + 4 + json.length, 0));
    payloads.reduce((at, json) => {
      new DataView(burst.buffer).setUint32(at, json.length, true);
      burst.set(json, at + 4);
      return at + 4 + json.length;
    }, 0);
    const fromNative = await received(() => invoke("emit_all", burst, { headers: { event: "probe:mixed" } }));
    expect(same(fromNative, expected), `from the native side: ${JSON.stringify(fromNative)}, sent ${JSON.stringify(expected)}`);
    // From the panel's page, sent one after the other without waiting.
    const fromPanel = await received(() => emitTo("panel", "probe:send-mixed", null));
    expect(same(fromPanel, expected), `from the panel: ${JSON.stringify(fromPanel)}, sent ${JSON.stringify(expected)}`);
  });

  await test("a large event through the web-process extension is checked as the scheme checks an event", async () => {
    type EmitLarge = (event: unknown, target: unknown, bytes: unknown, done: (error: unknown) => void) => void;
    const emitLarge = (globalThis as { __zemlyEmitLarge?: EmitLarge }).__zemlyEmitLarge;
    expect(emitLarge !== undefined, "the extension is not loaded");
    const bytes = new TextEncoder().encode("1");
    const cases: [unknown, unknown, unknown, unknown][] = [
      [7, null, bytes, "an event needs a name"],
      ["", null, bytes, "an event needs a name"],
      ["probe:x", 7, bytes, "the event's target is not a window label"],
      ["probe:x", null, "1", "the event's payload could not be read"],
      ["probe:large-ok", null, bytes, null],
    ];
    for (const [event, target, payload, error] of cases) {
      const answer = await new Promise((resolve) => emitLarge!(event, target, payload, resolve));
      expect(answer === error, `${JSON.stringify([event, target])}: ${JSON.stringify(answer)}`);
    }
  });

  await test("a channel handler that throws stops neither its channel nor the page's events", async () => {
    let pieces = 0;
    const channel = new Channel(() => {
      pieces++;
      throw new Error("a faulty channel handler");
    });
    await invoke("push", { channel, total: 3 * 8192, piece: 8192 });
    const after = nextEvent<number>("probe:after-throw", 30000);
    await invoke("emit", { event: "probe:after-throw", payload: 7 });
    expect((await after) === 7, "the event did not arrive");
    channel.close();
    expect(pieces === 3, `pieces: ${pieces}`);
  });

  await test("a window hook can refuse a close; a destroyed window is reported and events to it go nowhere", async () => {
    expect((await invoke("close_window", { window: "panel" })) === true, "the panel closed");
    expect((await invoke("destroy_window", { window: "panel" })) === false, "the panel is still there");
    await invoke("emit", { target: "panel", event: "probe:targeted", payload: 3 });
    const native = await invoke<string[]>("native_seen");
    const windows = native.filter((line) => line.startsWith("window "));
    expect(same(windows, ["window panel close requested", "window panel destroyed"]), JSON.stringify(windows));
  });

  await report(`${counts.passed} passed, ${counts.failed} failed`);
  await invoke("finish", { code: counts.failed === 0 ? 0 : 1 });
}

void listen("probe:never", () => {}).then(run).catch(async (error) => {
  await report(`not ok - the suite stopped: ${String(error)}`);
  await report(`${counts.passed} passed, ${counts.failed + 1} failed`);
  await invoke("finish", { code: 1 });
});
