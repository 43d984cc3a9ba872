// A picture from the side panel to the main window in the real application: the panel page reads,
// encodes and emits it over the event bus, the main window checks, decodes and acknowledges it.
// The time is the panel's own delivery report (encoding, emission, round trip to the
// acknowledgement); the peak memory is each process's peak resident size during the transfer
// (VmHWM after clear_refs reset it), against the picture's size. No meeting runs, so the main
// window answers "refused" after decoding: the whole trip but the file write.
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, type App } from "../e2e/appSession";
import { kib, processes as processesOf } from "../e2e/processes";

const MIB = 1_048_576;
let app: App;
const processes = () => processesOf(app.home);

beforeAll(async () => {
  app = await startApp(() => {});
  await app.session.setTimeouts(120_000);
});

afterAll(async () => {
  await app?.stop();
});

/** Picks one picture in the panel; answers the processes' peaks, to be read once the trip is over. */
async function send(bytes: number): Promise<() => { name: string; beforeMiB: number; peakMiB: number }[]> {
  const { session } = app;
  const procs = processes();
  expect(procs.length).toBeGreaterThan(1);
  const before = new Map(procs.map((p) => [p.pid, kib(p.pid, "VmRSS")]));
  for (const p of procs) writeFileSync(`/proc/${p.pid}/clear_refs`, "5");
  await session.run(`
    const [size] = args;
    // The picture is put together from one 1 MiB piece, so that, as with a file the user picks,
    // the page holds no copy of its own beside the File: only what the panel makes counts.
    const piece = new Uint8Array(1 << 20);
    for (let i = 0; i < piece.length; i += 4096) piece[i] = i & 255;
    const head = piece.slice();
    head.set([137, 80, 78, 71, 13, 10, 26, 10]);
    const parts = [head];
    for (let at = piece.length; at < size; at += piece.length) parts.push(piece.subarray(0, Math.min(piece.length, size - at)));
    const input = document.querySelector("[data-testid=panel-image-picker]");
    if (!input) throw new Error("the panel's Images tab is not open");
    const data = new DataTransfer();
    data.items.add(new File(parts, "big.png", { type: "image/png" }));
    input.files = data.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  `, bytes);
  return () => procs.map((p) => ({ name: p.name, beforeMiB: before.get(p.pid)! / 1024, peakMiB: kib(p.pid, "VmHWM") / 1024 }));
}

/** The main window's panel_visual trace entries of one kind ("report": the panel's delivery reports). */
function traced(at: string): Record<string, number | string>[] {
  const logs = join(app.home, "Documents", "Zemly", "logs");
  return readdirSync(logs).filter((f) => f.startsWith("app_")).flatMap((f) =>
    readFileSync(join(logs, f), "utf8").trim().split("\n").map((l) => JSON.parse(l)).filter((l) => l.type === "panel_visual" && l.data.at === at).map((l) => l.data),
  );
}

test("20 MiB and 64 MiB pictures from the panel to the main window", async () => {
  const { session } = app;
  const windows = new Map<string, string>();
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    windows.set(await session.run<string>(`return location.pathname;`), handle);
  }
  await session.switchTo(windows.get("/panel.html")!);
  await session.run(`
    while (![...document.querySelectorAll("button")].some((b) => b.textContent === "Images")) await new Promise((r) => setTimeout(r, 50));
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Images").click();
  `);
  for (const mib of [20, 64]) {
    const peaks = await send(mib * MIB);
    // The trip is over when the panel's final delivery report for this picture is in the trace (a
    // picture answered after the panel stopped waiting is reported twice: "no_ack", then "acked_late").
    // The panel's own notice cannot tell: a fast trip can come and go between two looks at it.
    const reports = () => traced("report").filter((r) => r.size === mib * MIB);
    for (const deadline = Date.now() + 120_000; !reports().some((r) => r.outcome !== "no_ack"); await new Promise((r) => setTimeout(r, 100))) {
      if (Date.now() > deadline) throw new Error("no final delivery report in the trace");
    }
    const status = await session.run<string>(`
      const status = () => document.querySelector("[role=status]")?.textContent ?? "";
      while (status().includes("sending")) await new Promise((r) => setTimeout(r, 20));
      return status();
    `);
    console.log(`panel app: ${mib} MiB picture: the panel says "${status}"`);
    const delivery = reports().find((r) => r.outcome !== "no_ack")!;
    const received = traced("received").find((r) => r.bytes === mib * MIB);
    console.log(
      `panel app: ${mib} MiB picture panel → main: ${delivery.outcome}, round trip ${delivery.roundTripMs} ms (encode ${delivery.encodeMs} ms, emit ${delivery.emitMs} ms, main's check and decode ${received?.decodeMs ?? "?"} ms); ` +
        peaks().map((p) => `${p.name} peak ${p.peakMiB.toFixed(0)} MiB (${((p.peakMiB - p.beforeMiB) / mib).toFixed(1)}× the picture above its ${p.beforeMiB.toFixed(0)} MiB)`).join(", "),
    );
  }
});
