// The shell's benchmark page: run in window "main" of webshell-probe; reports figures as lines.
import { Channel, emitTo, invoke } from "../../js/index.js";
import { nextEvent, now, panelReady } from "./common.js";

const MiB = 1024 * 1024;

function report(line: string): Promise<unknown> {
  return invoke("report", { line });
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

// The page's clock ticks in whole milliseconds: the mean over all calls is the precise figure.
function figures(name: string, times: number[], seconds: number): string {
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
  return (
    `${name}: median ${percentile(sorted, 50).toFixed(0)} ms, p95 ${percentile(sorted, 95).toFixed(0)} ms ` +
    `(1 ms clock), mean ${mean.toFixed(3)} ms, ${(times.length / seconds).toFixed(0)} calls/s (${times.length} calls)`
  );
}

const body = Uint8Array.from({ length: 3200 }, (_, i) => i & 0xff);

async function timedCall(): Promise<number> {
  const start = performance.now();
  await invoke("inspect", body, { headers: { leg: "you" } });
  return performance.now() - start;
}

async function roundTrips(calls: number, inFlight: number): Promise<string> {
  const times: number[] = [];
  const start = performance.now();
  let next = 0;
  const worker = async () => {
    while (next < calls) {
      next++;
      times.push(await timedCall());
    }
  };
  await Promise.all(Array.from({ length: inFlight }, worker));
  const seconds = (performance.now() - start) / 1000;
  return figures(`round trip, 3,200-byte raw body, ${inFlight} in flight`, times, seconds);
}

async function channelThroughput(total: number, piece: number): Promise<string> {
  let received = 0;
  let last = performance.now();
  const channel = new Channel((data) => {
    received += data.length;
    last = performance.now();
  });
  const start = performance.now();
  await invoke("push", { channel, total, piece });
  // A page that falls behind keeps only the newest 4 MiB of a channel waiting (older pieces are
  // dropped), so the flow has ended when all of it arrived or nothing more came for half a second.
  while (received < total && performance.now() - last < 500) await new Promise((resolve) => setTimeout(resolve, 50));
  const seconds = (last - start) / 1000;
  channel.close();
  const lost = received < total ? `; ${((total - received) / MiB).toFixed(1)} MiB dropped while the page was behind` : "";
  return `channel push: ${(received / MiB / seconds).toFixed(1)} MiB/s (${total / MiB} MiB in ${piece}-byte pieces${lost})`;
}

async function bigEvent(size: number): Promise<string> {
  const before = await invoke<{ self: number; children: number[] }>("memory");
  const big = nextEvent<{ sent: number; text: string }>("probe:big", 300000);
  await emitTo("panel", "probe:send-big", { size });
  const { sent, text } = await big;
  const elapsed = now() - sent;
  const after = await invoke<{ self: number; children: number[] }>("memory");
  const kib = (value: number) => `${(value / 1024).toFixed(0)} MiB`;
  return (
    `event panel->main, ${(text.length / MiB).toFixed(1)} MiB: ${elapsed.toFixed(0)} ms; ` +
    `peak memory: shell ${kib(before.self)} -> ${kib(after.self)}, ` +
    `web processes ${before.children.map(kib).join("/")} -> ${after.children.map(kib).join("/")}`
  );
}

async function run(): Promise<void> {
  const { smoke } = await invoke<{ smoke: boolean }>("options");
  await panelReady();
  const calls = smoke ? 50 : 2000;
  for (let i = 0; i < 20; i++) await timedCall(); // warm-up
  await report(await roundTrips(calls, 1));
  await report(await roundTrips(calls, 20));
  await report(await channelThroughput(smoke ? MiB : 64 * MiB, 8192));
  await report(await bigEvent(smoke ? MiB : 10_000_000));
  await report(await bigEvent(smoke ? MiB : 64 * MiB));
  await invoke("finish", { code: 0 });
}

run().catch(async (error) => {
  await report(`bench failed: ${String(error)}`);
  await invoke("finish", { code: 1 });
});
