// The meeting's sound and the recorder in Chromium: both sides pushed through the loopback shell's IPC
// channel as the capture helper delivers them (frames of the microphone's and the computer's samples),
// and MP3 files that decode.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { ShellServer } from "./shellServer";
import { meetingSound } from "./sound";

const pagesDir = resolve(import.meta.dirname, "dist");
let work: string;
let shell: ShellServer;
let browser: Browser;
let page: Page;
const connects: { channel: number; mic: unknown }[] = [];
let disconnects = 0;

beforeAll(async () => {
  execFileSync(resolve(import.meta.dirname, "..", "node_modules", ".bin", "vite"), ["build", "--config", "vite.e2e-pages.config.ts", "--logLevel", "error"], {
    cwd: resolve(import.meta.dirname, ".."),
  });
  work = mkdtempSync(join(tmpdir(), "zemly-media-"));
  shell = await ShellServer.start({ root: pagesDir });
  shell
    .handle("meeting_system_connect", ({ args }) => {
      connects.push({ channel: Number(args.channel), mic: args.mic });
      return null;
    })
    .handle("meeting_system_disconnect", () => {
      disconnects++;
      return null;
    });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`${await shell.url("main")}media.html`);
  await page.waitForFunction(() => document.title === "media ready");
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

function soxInfo(file: string): { rate: number; channels: number; seconds: number; bitrate: string } {
  const field = (flag: string) => execFileSync("soxi", [flag, file]).toString().trim();
  return { rate: Number(field("-r")), channels: Number(field("-c")), seconds: Number(field("-D")), bitrate: field("-B") };
}

test("both sides flow from the bridge to the level bars, live transcription and the recorder: the recording starts with the first sound and holds every sample", async () => {
  const opened = page.evaluate(async () => {
    const { openDirectAudio, watchedRecorder, createRealPlatform } = window.zemlyMedia;
    const platform = createRealPlatform();
    const state = { parcels: { you: 0, them: 0 }, peaks: { you: 0, them: 0 }, runsEnded: 0, mute: [] as boolean[] };
    let mute = { muted: false, closedMs: 0, since: null as number | null };
    const sound = await openDirectAudio(
      {
        mic: "alsa_input.desk",
        dual: true,
        onParcel: (leg) => state.parcels[leg]++,
        trace: () => {},
        onMicMute: (apply) => {
          mute = apply(mute);
          state.mute.push(mute.muted);
        },
        onSound: () => {},
      },
      platform,
    );
    for (const [leg, node] of [["you", sound.node], ["them", sound.themNode!]] as const) {
      node.port.addEventListener("message", (event) => {
        if (event.data?.type === "meter") state.peaks[leg] = Math.max(state.peaks[leg], event.data.peak);
      });
      node.port.postMessage({ type: "meter", on: true }); // as a shown level bar asks
    }
    const { recorder, counts } = watchedRecorder(platform.files, "Zemly/events/media_2026-03-05_090407", () => state.runsEnded++);
    Object.assign(window, { sound, recorder, state, counts });
  });
  await expect.poll(() => connects.length).toBe(1);
  expect(connects[0].mic).toBe("alsa_input.desk");
  // The meeting opens once sound comes; what comes before the recorder starts is recorded too.
  const pieces = meetingSound(8);
  for (const piece of pieces.slice(0, 10)) shell.push("main", connects[0].channel, piece);
  await opened;
  shell.emit("meeting:system_status", JSON.stringify({ event: "mic_muted", muted: true }));
  await page.evaluate(() => {
    Object.assign(window, { run: (window as any).recorder.start((window as any).sound.node, "audio_you.mp3") });
  });
  for (const piece of pieces.slice(10)) shell.push("main", connects[0].channel, piece);
  shell.push("main", connects[0].channel, new Uint8Array(0)); // the bridge's end
  const state = await page.evaluate(async () => {
    // Stop once the page has taken all of it: the helper never delivers sound before it was heard, so
    // the Stop keeps what was heard up to its press; this bridge hands 8 s over at once.
    while ((window as any).state.parcels.them < 80) await new Promise((done) => setTimeout(done, 20));
    await (window as any).sound.drainSystem();
    (window as any).sound.stop();
    (window as any).sound.stop(); // releases once
    (window as any).run.stop();
    const counts = (window as any).counts;
    while ((window as any).state.runsEnded < 1 || counts.saves < counts.chunks) await new Promise((done) => setTimeout(done, 20));
    return (window as any).state;
  });
  const figures = JSON.stringify(state);
  expect(state.peaks.you, figures).toBeGreaterThan(0.1);
  expect(state.peaks.them, figures).toBeGreaterThan(0.1);
  // Every 100 ms of each side reached live transcription.
  expect(state.parcels, figures).toEqual({ you: 80, them: 80 });
  // The mute the sound system told, and its end with the meeting's sound.
  expect(state.mute, figures).toEqual([true, false]);
  expect(disconnects).toBeGreaterThanOrEqual(1);

  const mp3 = join(shell.documents, "Zemly/events/media_2026-03-05_090407/audio_you.mp3");
  const info = soxInfo(mp3);
  expect([info.rate, info.channels]).toEqual([24_000, 1]);
  expect(info.bitrate).toMatch(/^48(\.0)?k$/);
  // All 8 s, the encoder's own padding aside.
  expect(info.seconds, figures).toBeGreaterThan(7.95);
  expect(info.seconds, figures).toBeLessThan(8.1);
  expect(statSync(mp3).size).toBeGreaterThan(40_000);
}, 240_000);

test("a start whose helper fails says why and lets go of the channel", async () => {
  const outcome = page.evaluate(async () => {
    const { openMeetingSound, createRealPlatform } = window.zemlyMedia;
    const steps: string[] = [];
    return openMeetingSound({ dual: false, mic: "", trace: (type, data) => type === "startup_step" && steps.push(`${data?.step} ${data?.at}`), onMicMute: () => {} }, createRealPlatform()).then(
      () => "opened",
      (error: unknown) => ({ error: String(error), steps }),
    );
  });
  await expect.poll(() => connects.length).toBe(2);
  const before = disconnects;
  shell.emit("meeting:system_status", JSON.stringify({ event: "error", reason: "no-mic" }));
  expect(await outcome).toEqual({ error: "no-mic: The sound could not be captured (no-mic)", steps: ["sound enter"] });
  // The page asks for the disconnect without waiting for its answer.
  await expect.poll(() => disconnects).toBe(before + 1);
});

test("while the meeting runs, whether each side's sound arrives is told: a helper started again, the server gone, frames stopped, an end nobody asked for, and the microphone recorded", async () => {
  const opened = page.evaluate(async () => {
    const { openMeetingSound, createRealPlatform } = window.zemlyMedia;
    const told = { health: [] as unknown[], traces: [] as unknown[] };
    const sound = await openMeetingSound(
      { dual: true, mic: "alsa_input.gone", trace: (type, data) => told.traces.push([type, data]), onMicMute: () => {}, onSound: (health) => told.health.push(health) },
      createRealPlatform(),
    );
    Object.assign(window, { watched: { sound, told } });
  });
  await expect.poll(() => connects.length).toBe(3);
  const channel = connects[2].channel;
  const piece = meetingSound(1)[0];
  shell.emit("meeting:system_status", JSON.stringify({ event: "mic", name: "alsa_input.usb-b", description: "USB Mic", chosen: false }));
  shell.push("main", channel, piece);
  await opened;
  const last = () => page.evaluate(() => JSON.stringify((window as any).watched.told.health.at(-1) ?? null));
  const troubles = async () => JSON.parse(await last())?.trouble;
  await expect.poll(async () => JSON.parse(await last())?.mic).toEqual({ name: "alsa_input.usb-b", description: "USB Mic", chosen: false });
  expect(await troubles()).toEqual({ you: null, them: null });

  shell.emit("meeting:system_status", JSON.stringify({ event: "helper-ended", status: null, restarting: true }));
  await expect.poll(troubles).toEqual({ you: "helper", them: "helper" });
  shell.push("main", channel, piece); // the helper started again records on
  await expect.poll(troubles, { timeout: 5_000 }).toEqual({ you: null, them: null });
  shell.emit("meeting:system_status", JSON.stringify({ event: "server-lost" }));
  await expect.poll(troubles).toEqual({ you: "server", them: "server" });
  shell.emit("meeting:system_status", JSON.stringify({ event: "server-back" }));
  shell.emit("meeting:system_status", JSON.stringify({ event: "mic", name: null }));
  await expect.poll(troubles).toEqual({ you: "no-mic", them: null });
  // No frames since: within a few seconds both sides are said to have stopped.
  await expect.poll(troubles, { timeout: 20_000 }).toEqual({ you: "no-mic", them: "stalled" });
  shell.push("main", channel, new Uint8Array(0)); // the bridge's end, before any stop
  await expect.poll(troubles).toEqual({ you: "ended", them: "ended" });
  const traces = await page.evaluate(() => {
    const { sound, told } = (window as any).watched;
    sound.stop();
    return told.traces;
  });
  expect(traces).toContainEqual(["system_sound", { at: "end", asked: false }]);
}, 60_000);

test("a run's end keeps every sample its side handed over, however far its worker is behind", async () => {
  // Ten seconds reach the worker's port at once, then the stop, as when the worker falls behind on a
  // busy machine.
  const counts = await page.evaluate(async () => {
    const { SideFeed, watchedRecorder, createRealPlatform } = window.zemlyMedia;
    const feed = new SideFeed();
    let ended = () => {};
    const stopped = new Promise<void>((done) => (ended = done));
    const { recorder, counts } = watchedRecorder(createRealPlatform().files, "Zemly/events/media_2026-03-05_100000", () => ended());
    const run = recorder.start(feed, "audio_you.mp3");
    for (let b = 0; b < 100; b++) feed.push(Int16Array.from({ length: 2_400 }, (_, k) => Math.round(16_000 * Math.sin((2 * Math.PI * 440 * (b * 2_400 + k)) / 24_000))));
    feed.port.postMessage({ type: "end-recorder" });
    run.stop();
    await stopped;
    while (counts.saves < counts.chunks) await new Promise((done) => setTimeout(done, 20));
    return counts;
  });
  const info = soxInfo(join(shell.documents, "Zemly/events/media_2026-03-05_100000/audio_you.mp3"));
  expect(info.seconds, JSON.stringify(counts)).toBeGreaterThan(9.95);
  expect(info.seconds).toBeLessThan(10.1);
});
