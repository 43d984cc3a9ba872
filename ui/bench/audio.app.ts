// The audio code's costs in the engine the application runs it in (WebKitGTK's JavaScriptCore):
// the recorder's module worker encoding MP3, as a multiple of real time.
import { afterAll, beforeAll, expect, test } from "vitest";
import { asset, startApp, type App } from "../e2e/appSession";

const seconds = Number(process.env.ZEMLY_BENCH_AUDIO_SECONDS ?? 600);
let app: App;

beforeAll(async () => {
  app = await startApp(() => {});
  await app.session.setTimeouts(600_000);
});

afterAll(async () => {
  await app?.stop();
});

test("MP3 encoding in the recorder worker", async () => {
  // The worker posts what it has encoded every 5 s: the last chunk taken while it was still
  // encoding tells how many seconds of sound were encoded in how long (the stop is sent only once
  // every frame is in). When all was encoded before the first chunk, that chunk gives a lower bound.
  const seen = await app.session.run<{ encoded: number; ms: number; total: number; bound: boolean }>(`
    const [workerUrl, seconds] = args;
    const second = Array.from({ length: 50 }, (_, f) => Int16Array.from({ length: 480 }, (_, k) =>
      Math.round(12000 * Math.sin((2 * Math.PI * 440 * (f * 480 + k)) / 24000) * (1 + ((f + k) % 3) / 10))));
    const worker = new Worker(workerUrl, { type: "module" });
    const channel = new MessageChannel();
    const chunks = [];
    let total = 0;
    const stopped = new Promise((done) => {
      worker.onmessage = (e) => {
        if (e.data.type === "chunk") chunks.push({ at: performance.now(), bytes: (total += e.data.bytes.byteLength) });
        if (e.data.type === "stopped") done();
      };
    });
    worker.postMessage({ type: "init", pcmPort: channel.port1 }, [channel.port1]);
    const start = performance.now();
    for (let s = 0; s < seconds; s++) for (const frame of second) {
      const copy = frame.slice();
      channel.port2.postMessage(copy.buffer, [copy.buffer]);
    }
    // 48 kbps is 6,000 bytes a second: wait until all but the last second is in a chunk.
    while (total < (seconds - 1) * 6000) await new Promise((r) => setTimeout(r, 100));
    worker.postMessage({ type: "stop" });
    await stopped;
    const during = chunks.filter((c) => c.bytes < (seconds - 1) * 6000).at(-1);
    const last = during ?? chunks[0];
    return { encoded: last.bytes / 6000, ms: last.at - start, total, bound: !during };
  `, asset("recorder-worker"), seconds);
  expect(seen.total).toBeGreaterThan((seconds - 1) * 6000);
  console.log(`audio app: MP3 encoding in the recorder worker: ${((seen.encoded * 1000) / seen.ms).toFixed(1)}x real time${seen.bound ? " at least" : ""} (${seen.encoded.toFixed(0)} s of sound in ${(seen.ms / 1000).toFixed(1)} s)`);
});
