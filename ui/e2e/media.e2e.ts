// The audio graph and the recorder in Chromium: a fake microphone playing a tone made at test time,
// the computer's sound pushed through the loopback shell's IPC channel, and MP3 files that decode.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { CommandError, ShellServer } from "./shellServer";

const pagesDir = resolve(import.meta.dirname, "dist");
let work: string;
let shell: ShellServer;
let browser: Browser;
let page: Page;
const systemChannels: number[] = [];
let disconnects = 0;
let refuseConnect = false;

beforeAll(async () => {
  execFileSync(resolve(import.meta.dirname, "..", "node_modules", ".bin", "vite"), ["build", "--config", "vite.e2e-pages.config.ts", "--logLevel", "error"], {
    cwd: resolve(import.meta.dirname, ".."),
  });
  work = mkdtempSync(join(tmpdir(), "zemly-media-"));
  const tone = join(work, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "30", "sine", "440", "vol", "0.5"]);
  shell = await ShellServer.start({ root: pagesDir });
  shell
    .handle("meeting_system_connect", ({ args }) => {
      if (refuseConnect) throw new CommandError("poisoned lock: another task failed inside");
      systemChannels.push(Number(args.channel));
      return null;
    })
    .handle("meeting_system_disconnect", () => {
      disconnects++;
      return null;
    });
  browser = await launchChromium([`--use-file-for-fake-audio-capture=${tone}`]);
  page = await browser.newPage();
  await page.goto(`${await shell.url("main")}media.html`);
  await page.waitForFunction(() => document.title === "media ready");
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** The computer's sound: 1 kHz at 24 kHz, 16-bit little-endian, in 8 KiB pieces. */
function systemSound(seconds: number): Uint8Array[] {
  const samples = Int16Array.from({ length: 24_000 * seconds }, (_, k) => Math.round(12_000 * Math.sin((2 * Math.PI * 1000 * k) / 24_000)));
  const bytes = new Uint8Array(samples.buffer);
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += 8192) pieces.push(bytes.subarray(at, at + 8192));
  return pieces;
}

function soxInfo(file: string): { rate: number; channels: number; seconds: number; bitrate: string } {
  const field = (flag: string) => execFileSync("soxi", [flag, file]).toString().trim();
  return { rate: Number(field("-r")), channels: Number(field("-c")), seconds: Number(field("-D")), bitrate: field("-B") };
}

test("microphone and computer sound flow through the graph; two recorder runs make one MP3 that decodes", async () => {
  // An online call: the microphone on "you", the computer's sound on "them".
  const openedAt = await page.evaluate(async () => {
    const { openDirectAudio, watchedRecorder, createRealPlatform } = window.zemlyMedia;
    const platform = createRealPlatform();
    const state = { parcels: { you: 0, them: 0 }, trace: [] as unknown[], peaks: { you: 0, them: 0 }, runsEnded: [] as number[] };
    const graph = await openDirectAudio(
      { deviceId: "", includeMic: true, dual: true, onParcel: (leg) => state.parcels[leg]++, trace: (type, data) => state.trace.push([type, data]), onMicMute: () => {} },
      platform,
    );
    for (const [leg, node] of [["you", graph.node], ["them", graph.themNode!]] as const) {
      node.port.onmessage = (event) => {
        if (event.data?.type === "meter") state.peaks[leg] = Math.max(state.peaks[leg], event.data.peak);
      };
      node.port.postMessage({ type: "meter", on: true }); // as a shown level bar asks
    }
    const clock = () => graph.node.context.currentTime;
    const { recorder, counts } = watchedRecorder(platform.files, "Zemly/events/media_2026-03-05_090407", () => state.runsEnded.push(clock()));
    Object.assign(window, { graph, recorder, state, counts, clock });
    return clock();
  });
  // Each run lasts its seconds on the graph's own clock, the sound it really rendered: on a busy
  // machine Chromium's output without a sound card skips the render ticks it missed, so there is
  // less sound than wall time. A run holds at least the sound from its start to its stop, and at
  // most what was rendered until its worker ended: the stop reaches the worker later than asked.
  const runs: { startedAt: number; stoppedAt: number; endedAt: number }[] = [];
  const run = async (seconds: number) => {
    const startedAt = await page.evaluate(() => {
      Object.assign(window, { run: (window as any).recorder.start((window as any).graph.node, "audio_you.mp3") });
      return (window as any).clock() as number;
    });
    const pieces = systemSound(seconds);
    for (const piece of pieces) shell.push("main", systemChannels.at(-1)!, piece);
    await page.waitForFunction((end) => (window as any).clock() >= end, startedAt + seconds, { polling: 50, timeout: 90_000 });
    const stoppedAt = await page.evaluate(() => {
      (window as any).run.stop();
      return (window as any).clock() as number;
    });
    const ended = await page.waitForFunction(
      (count) => {
        const { runsEnded } = (window as any).state;
        const { chunks, saves } = (window as any).counts;
        return runsEnded.length === count && saves === chunks && runsEnded[count - 1];
      },
      runs.length + 1,
      { timeout: 30_000 },
    );
    runs.push({ startedAt, stoppedAt, endedAt: (await ended.jsonValue()) as number });
  };
  await run(6);
  await run(2);
  const state = await page.evaluate(async () => {
    const renderedUntil = (window as any).clock() as number;
    (window as any).graph.stop();
    (window as any).graph.stop(); // releases once
    await new Promise((done) => setTimeout(done, 200));
    return { ...(window as any).state, rendered: renderedUntil };
  });
  // The release reaches the shell as a command of its own.
  await expect.poll(() => disconnects).toBe(1);
  expect(systemChannels).toHaveLength(1);
  const figures = JSON.stringify({ openedAt, runs, rendered: state.rendered, parcels: state.parcels, peaks: state.peaks });
  expect(state.peaks.you, figures).toBeGreaterThan(0.1);
  expect(state.peaks.them, figures).toBeGreaterThan(0.1);
  // A 100 ms parcel of each side for about every 100 ms the graph rendered once it was built.
  expect(state.parcels.you, figures).toBeGreaterThanOrEqual(Math.floor((state.rendered - openedAt) * 9));
  expect(state.parcels.them, figures).toBe(state.parcels.you);
  expect(state.trace.map(([type, data]: [string, { step?: string; at?: string }]) => (type === "startup_step" ? `${data.step} ${data.at}` : type))).toEqual(
    expect.arrayContaining(["getusermedia enter", "getusermedia ok", "system_worklet ok", "tap_invoke ok"]),
  );

  const mp3 = join(shell.documents, "Zemly/events/media_2026-03-05_090407/audio_you.mp3");
  const info = soxInfo(mp3);
  const sound = `${info.seconds} s of MP3; ${figures}`;
  expect(info.rate).toBe(24_000);
  expect(info.channels).toBe(1);
  expect(info.bitrate).toMatch(/^48(\.0)?k$/);
  // Both runs in one file, each once. Each run ends on a whole MP3 frame, and a run written twice
  // adds at least its 2 s, one left out takes as much.
  const atLeast = runs.reduce((sum, r) => sum + r.stoppedAt - r.startedAt, 0);
  const atMost = runs.reduce((sum, r) => sum + r.endedAt - r.startedAt, 0);
  expect(info.seconds, sound).toBeGreaterThan(atLeast - 0.5);
  expect(info.seconds, sound).toBeLessThan(atMost + 1);
  expect(statSync(mp3).size, sound).toBeGreaterThan(40_000);
}, 240_000);

test("a relayed meeting's graph whose system-sound connection fails releases the microphone before the error goes on", async () => {
  refuseConnect = true;
  const outcome = await page.evaluate(async () => {
    const { openRelayAudio, loadPcmWorklet, pcmNode, createRealPlatform } = window.zemlyMedia;
    const context = new AudioContext();
    await loadPcmWorklet(context);
    const you = pcmNode(context, 24_000);
    let stream: MediaStream | undefined;
    let watchStopped = false;
    const steps: string[] = [];
    const error = await openRelayAudio(
      context, you, { kind: "meeting", deviceId: "", includeMic: true }, null,
      (type, data) => type === "startup_step" && steps.push(`${data?.step} ${data?.at}`),
      (s) => {
        stream = s;
        return () => (watchStopped = true);
      },
      createRealPlatform(),
    ).then(() => "built", (e: unknown) => String(e));
    await context.close();
    return { error, steps, watchStopped, ended: stream!.getTracks().every((t) => t.readyState === "ended") };
  });
  refuseConnect = false;
  expect(outcome).toEqual({
    error: "poisoned lock: another task failed inside",
    steps: ["getusermedia enter", "getusermedia ok", "system_worklet enter", "system_worklet ok", "tap_invoke enter"],
    watchStopped: true,
    ended: true,
  });
});

test("a run's end keeps every frame its node handed over, however far its worker is behind", async () => {
  // The node's heart on the page: ten seconds of frames reach the worker's port at once, then the
  // stop, as when the worker falls behind on a busy machine.
  const counts = await page.evaluate(async () => {
    const { PcmFramer, watchedRecorder, createRealPlatform } = window.zemlyMedia;
    const answers = new EventTarget();
    const framer = new PcmFramer(48_000, 24_000, { postMessage: (data) => answers.dispatchEvent(new MessageEvent("message", { data })) }, { frames: false, meter: false });
    const node = {
      context: { state: "running" },
      port: {
        postMessage: (message: unknown) => framer.attach(message),
        addEventListener: (type: "message", listener: (event: MessageEvent) => void) => answers.addEventListener(type, listener as EventListener),
        removeEventListener: (type: "message", listener: (event: MessageEvent) => void) => answers.removeEventListener(type, listener as EventListener),
        start: () => {},
      },
    };
    let ended = () => {};
    const stopped = new Promise<void>((done) => (ended = done));
    const { recorder, counts } = watchedRecorder(createRealPlatform().files, "Zemly/events/media_2026-03-05_100000", () => ended());
    const run = recorder.start(node, "audio_you.mp3");
    const block = new Float32Array(128);
    for (let b = 0; b < (48_000 * 10) / 128; b++) {
      for (let k = 0; k < 128; k++) block[k] = 0.5 * Math.sin((2 * Math.PI * 440 * (b * 128 + k)) / 48_000);
      framer.process(block);
    }
    run.stop();
    await stopped;
    while (counts.saves < counts.chunks) await new Promise((done) => setTimeout(done, 20));
    return counts;
  });
  const info = soxInfo(join(shell.documents, "Zemly/events/media_2026-03-05_100000/audio_you.mp3"));
  expect(info.seconds, JSON.stringify(counts)).toBeGreaterThan(9.9);
  expect(info.seconds).toBeLessThan(10.2);
});
