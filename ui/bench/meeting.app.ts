// The main window's web process during an online meeting in the real application (both sides live
// against the fakes, the sound from PulseAudio): its CPU on the capture screen with nothing running
// (the reference, same run), then during the meeting on the live view, on Home and minimised, with
// the threads that took most; and its resident memory over the meeting, which must stay flat.
import { afterAll, beforeAll, test } from "vitest";
import { HELPERS, signIn, startMeetingApp, startOnlineMeeting, type MeetingApp } from "../e2e/meetingApp";
import { cpuTicks, kib, processes, ticksByThread } from "../e2e/processes";

const seconds = Number(process.env.ZEMLY_BENCH_MEETING_SECONDS ?? 60);
// The meeting's length and how often its memory is read, in seconds.
const length = Number(process.env.ZEMLY_BENCH_MEETING_LENGTH ?? 1800);
const every = Number(process.env.ZEMLY_BENCH_MEETING_SAMPLE_EVERY ?? 60);
const TICKS = 100; // clock ticks a second on Linux
let run: MeetingApp;

beforeAll(async () => {
  run = await startMeetingApp();
  await run.app.session.setTimeouts(600_000);
});

afterAll(async () => {
  await run?.stop();
});

const pause = (ms: number) => new Promise((wake) => setTimeout(wake, ms));

/** The main window's web process: the one that takes the CPU of a busy second in that window. */
async function mainWebProcess(): Promise<number> {
  const web = processes(run.app.home).filter((p) => p.name.startsWith("WebKitWebProc"));
  const before = new Map(web.map((p) => [p.pid, cpuTicks(`/proc/${p.pid}/stat`)]));
  await run.app.session.run(`for (const end = performance.now() + 1500; performance.now() < end; );`);
  const [busiest] = web.map((p) => ({ pid: p.pid, used: cpuTicks(`/proc/${p.pid}/stat`) - before.get(p.pid)! })).sort((a, b) => b.used - a.used);
  return busiest.pid;
}

/** Percent of one core over the window, and the three threads that took most. */
async function cpuOver(pid: number, what: string): Promise<number> {
  const before = ticksByThread(pid);
  const total = cpuTicks(`/proc/${pid}/stat`);
  await pause(seconds * 1000);
  const percent = ((cpuTicks(`/proc/${pid}/stat`) - total) / TICKS / seconds) * 100;
  const threads = [...ticksByThread(pid)]
    .map(([name, ticks]) => [name, ((ticks - (before.get(name) ?? 0)) / TICKS / seconds) * 100] as const)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 4)
    .map(([name, p]) => `${name} ${p.toFixed(1)} %`);
  console.log(`meeting app: main web process, ${what}: ${percent.toFixed(1)} % of a core over ${seconds} s (${threads.join(", ")})`);
  return percent;
}

test("the main web process during an online meeting: CPU beside the idle figure, and memory over the meeting", async () => {
  const { app } = run;
  await signIn(app);
  const pid = await mainWebProcess();
  await app.session.run(`${HELPERS} (await wait(() => button("Start meeting"), "the home page")).click(); await wait(() => document.querySelector('[aria-label="Notes"]'), "the capture screen");`);
  const idle = await cpuOver(pid, "capture screen, no meeting (reference)");
  await app.session.run(`${HELPERS} button("Home", nav()).click();`);

  run.playSpeech();
  await startOnlineMeeting(app, "Bench", "");
  const startedAt = Date.now();
  const rssAtStart = kib(pid, "VmRSS");
  const live = await cpuOver(pid, "online meeting, live view");
  await app.session.run(`${HELPERS} button("Home", nav()).click();`);
  await cpuOver(pid, "online meeting, Home");
  await app.session.minimize();
  const hidden = await app.session.run<string>(`return document.visibilityState;`);
  const minimised = await cpuOver(pid, `online meeting, minimised (the page is ${hidden})`);
  console.log(`meeting app: live view ${(live / Math.max(idle, 0.1)).toFixed(0)}x the reference, minimised ${(minimised / Math.max(idle, 0.1)).toFixed(0)}x`);

  // Memory: the resident size every `every` seconds until the meeting has run `length`.
  const samples = [rssAtStart];
  for (let n = 1; n * every <= length; n++) {
    await pause(Math.max(0, startedAt + n * every * 1000 - Date.now()));
    samples.push(kib(pid, "VmRSS"));
  }
  // The trend after the first sample (the start's own allocations settle before it), least squares.
  const mib = (k: number) => k / 1024;
  const after = samples.slice(1).map((k, n) => [n * every, mib(k)] as const);
  const meanX = after.reduce((sum, [x]) => sum + x, 0) / after.length;
  const meanY = after.reduce((sum, [, y]) => sum + y, 0) / after.length;
  const slope = after.reduce((sum, [x, y]) => sum + (x - meanX) * (y - meanY), 0) / Math.max(1e-9, after.reduce((sum, [x]) => sum + (x - meanX) ** 2, 0));
  console.log(
    `meeting app: main web process resident memory over ${length} s of meeting, ${every} s apart: ${samples.map((k) => mib(k).toFixed(0)).join(" → ")} MiB (trend after the first sample ${slope >= 0 ? "+" : ""}${(slope * 600).toFixed(1)} MiB per 10 min)`,
  );
  // The meeting alone runs `length`; signing in and starting it come on top.
}, (length + 600) * 1000);
