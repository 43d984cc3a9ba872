// Hosted-account meetings in Chromium: the built main window against the loopback shell and the
// hosted account service's fake (events over HTTP, the audio sockets, the caption stream), with a
// fake microphone and the computer's sound pushed on its IPC channel.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { FAKE_KEY, HostedService, type SocketRecord } from "./hostedService";
import { startOnlineCall } from "./onlineCall";
import { Outage, type OutageKind } from "./outage";
import { ShellServer } from "./shellServer";
import { meetingSound, playSystemSound, toneFile, toneIn } from "./sound";
import { STEPS_ONLY, until } from "./wait";

let work: string;
let shell: ShellServer;
let browser: Browser;
let service: HostedService | undefined;
/** The network between the page and the service, when a test plays outages on it. */
let net: Outage | undefined;
let stopCaptions: () => void = () => undefined;
let systemChannel: number | undefined;
const consoleLines: string[] = [];

const events = () => join(shell.documents, "Zemly", "events");


beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "zemly-hosted-"));
  const tone = toneFile(work, 120);
  shell = await ShellServer.start();
  shell
    .handle("set_busy", () => null)
    .handle("set_unsaved", () => null)
    .handle("ai_status_get", () => ({ ready: true, reason: null, account: true }))
    .handle("zemly_account_get", () => ({ server: net?.url ?? service!.url, key: FAKE_KEY }))
    .handle("calendar_linked_event", () => null)
    .handle("meeting_system_connect", ({ args }) => {
      systemChannel = Number(args.channel);
      // The meeting's first sound, which it goes live on; the tests play the rest.
      setTimeout(() => systemChannel !== undefined && shell.push("main", systemChannel, meetingSound(1)[0]), 50);
      return null;
    })
    .handle("meeting_system_disconnect", () => {
      // As the bridge does once the helper has stopped: all it wrote, then an empty piece.
      if (systemChannel !== undefined) shell.push("main", systemChannel, new Uint8Array(0));
      systemChannel = undefined;
      return null;
    })
    .handle("storage_sync_status", () => ({ configured: false, signedIn: false, latched: null, account: null, container: null }));
  browser = await launchChromium([`--use-file-for-fake-audio-capture=${tone}`]);
});

afterEach(async () => {
  stopCaptions();
  await net?.close();
  net = undefined;
  await service?.close();
  service = undefined;
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});


/** A fresh page with the page clock installed, the fake scripted, and Start pressed with a title; `relayed`: through a network that plays outages. */
async function startMeeting(script: Record<string, unknown>, title = "Weekly sync", relayed = false): Promise<Page> {
  const main = await shell.url("main");
  service = await HostedService.start({ origins: [new URL(main).origin], ...script });
  if (relayed) net = await Outage.start(Number(new URL(service.url).port));
  const page = await browser.newPage();
  page.on("console", (message) => consoleLines.push(message.text()));
  await page.clock.install();
  await page.goto(main);
  await startOnlineCall(page, title);
  return page;
}

/** Seconds of sound pushed to the page: what frames are counted against. */
let pushed = 0;
const played = () => pushed / 10;
/** Frames the service has had on a side's latest socket. */
const framesOf = async (side: string) => (await service!.report()).filter((s) => s.side === side).at(-1)?.frames ?? 0;

const strip = (page: Page) => page.getByRole("status").filter({ hasText: "Zudoziv" });
/** Whether the session strip shows the state word. */
const shows = async (page: Page, state: string) => ((await strip(page).textContent({ timeout: 1_000 }).catch(() => "")) ?? "").includes(state);
const opened = (side: string) => service!.sockets.filter((s) => s.at === "open" && s.side === side);

function filesUnder(folder: string): string[] {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));
}

test("a hosted meeting: the event, both sockets, frames only while ready, captions by SSE, Stop → DELETE, the saved confirmation; the key nowhere", async () => {
  const page = await startMeeting({});
  await until(() => opened("you").length === 1 && opened("them").length === 1, "both sockets");
  const stopSound = playSystemSound(shell, () => systemChannel, () => pushed++);
  await until(() => shows(page, "live"), "live");

  const create = service!.requests.find((r) => r.method === "POST" && r.path === "/api/events")!;
  expect(create.headers.authorization).toBe(`Bearer ${FAKE_KEY}`);
  expect(create.json).toEqual({ name: "Weekly sync", mode: "relay", source_lang: "no", target_languages: [], pipeline: "meeting", source_languages: { you: "no", them: "en" } });
  for (const side of ["you", "them"]) {
    expect(opened(side)[0]).toMatchObject({ protocols: ["presenter", "presenter.<key>"], query: `?speaker=${side}` });
  }

  service!.caption({ type: "transcript", text: "Hello", isFinal: false, speaker: "you" });
  service!.caption({ type: "transcript", text: "Hello everyone", isFinal: true, id: 1, ts: Date.now(), speaker: "you" });
  service!.caption({ type: "transcript", text: "Hi there", isFinal: true, id: 2, ts: Date.now(), speaker: "them" });
  await expect.poll(() => page.getByTestId("captions").locator("p").allTextContents()).toEqual(["youHello everyone", "themHi there"]);

  // 960-byte frames on both sides, none before "ready"; from then on one for each 20 ms of sound
  // pushed to the page (none dropped), and never more than that (no buffering, no frame sent twice).
  // Both are counted against the sound pushed, not the clock, so a busy machine changes neither. Frames on their way when counting starts and ends move the share
  // a little, less the longer the stretch: four in five over at least 4 s of sound (a leg losing
  // every other frame stays near half).
  await until(async () => (await framesOf("you")) > 0 && (await framesOf("them")) > 0, "frames on both sides");
  const sides = ["you", "them"];
  const counted = await Promise.all(sides.map(framesOf));
  // Read after the count: every frame counted was made by then, and both workers send (they have).
  const from = played();
  for (const [k, side] of sides.entries()) {
    let share = "";
    await until(async () => {
      const frames = (await framesOf(side)) - counted[k];
      const seconds = (played()) - from;
      share = `${frames} frames for ${seconds.toFixed(2)} s of sound played`;
      return seconds >= 4 && frames >= 0.8 * seconds * 50;
    }, () => `${side}: four frames in five of the sound played (last seen: ${share})`);
  }
  const live = await service!.report();
  const all = played();
  for (const side of sides) {
    const socket = live.find((s) => s.side === side)!;
    expect(socket, side).toMatchObject({ badFrames: 0, beforeReady: 0 });
    expect(socket.frames, `${side}: ${socket.frames} frames, ${all.toFixed(2)} s of sound played`).toBeLessThanOrEqual(all * 50 + 1);
  }

  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  stopSound();
  expect(service!.requests.find((r) => r.method === "DELETE")?.path).toBe("/api/events/evt_1");
  await until(() => service!.requests.some((r) => r.path === "/api/events/evt_1/saved"), "the saved confirmation");

  const [folder] = readdirSync(events());
  const at = (name: string) => join(events(), folder, name);
  await until(() => JSON.parse(readFileSync(at("zemly-account.json"), "utf8")).savedAt !== undefined, "savedAt in the marker");
  expect(readFileSync(at("zemly-account.json"), "utf8")).toMatch(/^\{"zemlyAccount":true,"eventId":"evt_1","savedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$/);
  expect(readFileSync(at("transcript.txt"), "utf8")).toMatch(/\] YOU: Hello everyone\n\[\d\d:\d\d:\d\d\] THEM: Hi there\n$/);
  expect(readFileSync(at("summary_en.txt"), "utf8")).toBe("Fake summary of the meeting.");
  expect(JSON.parse(readFileSync(at("meeting.json"), "utf8")).eventId).toBe("evt_1");
  await page.getByRole("dialog", { name: "Meeting saved" }).waitFor();

  // The key: in no file under Documents (meeting folder and logs), no address and no console line.
  await until(() => readdirSync(join(shell.documents, "Zemly", "logs")).length > 0, "the trace logs");
  for (const file of filesUnder(shell.documents)) expect(readFileSync(file, "utf8").includes(FAKE_KEY), file).toBe(false);
  expect(service!.urls().filter((url) => url.includes(FAKE_KEY))).toEqual([]);
  expect(consoleLines.filter((line) => line.includes(FAKE_KEY))).toEqual([]);
  await page.close();
}, STEPS_ONLY);

test("one caption stream for the meeting's life; a dropped stream resumes after the last caption it saw", async () => {
  const page = await startMeeting({});
  await until(() => shows(page, "live"), "live");
  const streams = () => service!.requests.filter((r) => r.method === "GET" && r.path === "/api/events/evt_1/stream");
  const lines = () => page.getByTestId("captions").locator("p").allTextContents();
  // Each caption renders the session again: none of that may reopen the stream.
  for (let id = 1; id <= 6; id++) service!.caption({ type: "transcript", text: `Line ${id}`, isFinal: true, id, ts: Date.now(), speaker: "you" });
  await expect.poll(lines).toHaveLength(6);
  await page.clock.runFor(5_000);
  expect(streams()).toHaveLength(1);

  service!.command({ do: "dropStream" });
  await until(() => streams().length === 2, "the stream reconnected");
  expect(streams()[1].headers["last-event-id"]).toBe("6");
  service!.caption({ type: "transcript", text: "After the drop", isFinal: true, id: 7, ts: Date.now(), speaker: "you" });
  await expect.poll(lines).toHaveLength(7);
  expect((await lines()).filter((line) => line.includes("After the drop"))).toHaveLength(1);
  expect(streams()).toHaveLength(2);
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  await page.close();
}, STEPS_ONLY);

test.each([
  ["never sends the meeting's end: after the wait", [{ type: "stream_ended" }], ["The service did not confirm the end of the meeting. What came until then is saved.", "No summary came for this meeting."]],
  ["ends the meeting without a summary", [{ type: "stream_ended" }, { type: "event_end" }], ["No summary came for this meeting."]],
])("a service that %s, the recap lists what is saved and says what did not come", async (_, onDelete, said) => {
  const page = await startMeeting({ onDelete }, "No end");
  await until(() => shows(page, "live"), "live");
  service!.caption({ type: "transcript", text: "Hello everyone", isFinal: true, id: 1, ts: Date.now(), speaker: "you" });
  await expect.poll(() => page.getByTestId("captions").locator("p").allTextContents()).toEqual(["youHello everyone"]);
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  const [folder] = readdirSync(events());
  await until(() => readdirSync(join(events(), folder)).includes("transcript.txt"), "the transcript");
  // Jumped, not run through: a minute of a live page's timers is minutes of work on a slow machine.
  await page.clock.fastForward(21_000);
  const recap = page.getByRole("dialog", { name: "Meeting saved" });
  await recap.waitFor();
  for (const line of said) await recap.getByText(line).waitFor();
  expect(await recap.getByText("The service did not confirm").count()).toBe(said.length - 1);
  await recap.getByText("transcript.txt").waitFor();
  await page.close();
}, STEPS_ONLY);

test("no ready within 45 s: the start is abandoned, the event deleted, the time-out shown", async () => {
  const page = await startMeeting({ sockets: { you: [{ ready: false }], them: [{ ready: false }] } });
  await until(() => opened("you").length === 1, "the you socket");
  await page.clock.runFor(45_000);
  await page.getByRole("alert").getByText("Zemly could not start the meeting in time. Nothing was recorded. Try Start again.").waitFor();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  await until(() => service!.sockets.filter((s) => s.at === "closed").length === 2, "both sockets closed");
  expect(service!.sockets.filter((s) => s.at === "closed").map((s) => s.frames)).toEqual([0, 0]);
  await page.close();
}, STEPS_ONLY);

test("both audio sockets refused at the start: the event deleted and the start's failure said", async () => {
  const page = await startMeeting({ sockets: { you: [{ refuse: 1011 }], them: [{ refuse: 1011 }] } });
  await page.getByRole("alert").getByText("Zemly could not send the meeting's sound to your account. Nothing was recorded. Try Start again.").waitFor();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  expect(await shows(page, "live")).toBe(false);
  await page.close();
}, STEPS_ONLY);

test("409 on create: 'A meeting is already running on this account.' and nothing opened", async () => {
  const page = await startMeeting({ create: [{ status: 409, body: { error: "busy" } }] });
  await page.getByRole("alert").getByText("A meeting is already running on this account.").waitFor();
  expect(service!.sockets).toEqual([]);
  await page.close();
}, STEPS_ONLY);

const PAUSED = "Captions are paused until the connection to your account's service is back. The recording goes on";
const LATE = "Captions from your account's service are late: the connection is slow";
const notice = (page: Page, text: string) => page.getByTestId("status-band").getByRole("status").filter({ hasText: text });

test("drops of the you socket never end the meeting: reopened at most 4 s apart, the pause said, live again when the service takes it", async () => {
  const failing = Array(10).fill({ ready: false, dropAfterMs: 100 });
  const page = await startMeeting({ sockets: { you: [{ dropAfterMs: 1_000 }, ...failing, {}] } }, "Drops");
  const stopSound = playSystemSound(shell, () => systemChannel);
  await until(async () => (await shows(page, "live")) || opened("you").length > 1, "live");
  // Each reopening is awaited on its own, the page clock moved on a second at a time.
  const runUntil = (condition: () => boolean | Promise<boolean>, what: string) =>
    until(async () => {
      if (await condition()) return true;
      await page.clock.runFor(1_000);
      return false;
    }, what);
  await runUntil(() => opened("you").length >= 2, "the first reopening");
  await notice(page, PAUSED).waitFor();
  for (let n = 3; n <= 12; n++) await runUntil(() => opened("you").length >= n, `the you socket opened ${n} times`);
  await runUntil(() => shows(page, "live"), "live again");
  await notice(page, PAUSED).waitFor({ state: "detached" });
  expect(service!.requests.some((r) => r.method === "DELETE")).toBe(false);
  await until(async () => (await framesOf("you")) > 0, "frames on the twelfth you socket");
  stopSound();
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  await page.close();
}, STEPS_ONLY);

/** Captions the service sends every 2 s (as a meeting's speech would), numbered from 1, until the test ends. */
function captionsEvery2s(): { sent: () => number; stop: () => void } {
  let sent = 0;
  const timer = setInterval(() => {
    sent += 1;
    service!.caption({ type: "transcript", text: `Line ${sent}`, isFinal: true, id: sent, ts: Date.now(), speaker: "them" });
  }, 2_000);
  stopCaptions = () => clearInterval(timer);
  return { sent: () => sent, stop: stopCaptions };
}

test.each<[OutageKind, number, string, boolean]>([
  ["refused", 20_000, PAUSED, true],
  ["reset", 20_000, PAUSED, true],
  ["silent", 10_000, LATE, true],
  ["change", 12_000, PAUSED, true],
  // All the sound held comes through once the network flows again: nothing is missed.
  ["stalled", 20_000, LATE, false],
])("an outage with connects %s for %i ms: the meeting records on, the live view says so, sound and captions reach the service again within 10 s of the network, each caption once; the recap says what the service missed", async (kind, ms, said, missed) => {
  const page = await startMeeting({}, `Outage ${kind}`, true);
  const stopSound = playSystemSound(shell, () => systemChannel, () => pushed++);
  const startedAt = played();
  await until(() => shows(page, "live"), "live");
  const captions = captionsEvery2s();
  const lines = () => page.getByTestId("captions").locator("p").allTextContents();
  await until(async () => (await lines()).length >= 2, "two captions");

  await net!.cut(kind);
  const shownBefore = (await lines()).length;
  await notice(page, said).waitFor({ timeout: 15_000 });
  await new Promise((wake) => setTimeout(wake, ms));
  const sentInOutage = captions.sent();
  // Sound reaches the service again on both sides, on whichever sockets.
  const framesSince = async (from: SocketRecord[]) => {
    const now = await service!.report();
    const sum = (records: SocketRecord[], side: string) => records.filter((r) => r.side === side).reduce((total, r) => total + (r.frames ?? 0), 0);
    return Math.min(...["you", "them"].map((side) => sum(now, side) - sum(from, side)));
  };
  const atReturn = await service!.report();
  await net!.restore();
  const restoredAt = Date.now();
  const seconds = (done: Promise<void>) => done.then(() => ((Date.now() - restoredAt) / 1000).toFixed(1));
  const [sound, back] = await Promise.all([
    seconds(until(async () => (await framesSince(atReturn)) >= 50, "a second of frames on both sides after the network's return", 10_000)),
    seconds(until(async () => (await lines()).length >= Math.max(shownBefore + 1, sentInOutage), "the captions of the outage", 10_000)),
  ]);
  console.log(`hosted, ${kind} outage of ${ms / 1000} s: a second of sound on both sides ${sound} s and the captions ${back} s after the network`);
  await notice(page, said).waitFor({ state: "detached" });

  captions.stop();
  const all = captions.sent();
  await until(async () => (await lines()).length === all, `all ${all} captions`);
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  const meetingSeconds = played() - startedAt;
  stopSound();
  const recap = page.getByRole("dialog", { name: /Meeting saved/ });
  await recap.waitFor();
  expect(await lines()).toEqual(Array.from({ length: all }, (_, n) => `themLine ${n + 1}`));
  const notTranscribed = await recap.getByText(/^About \d+ s of (your microphone|the computer's sound) was not transcribed while the connection was gone/).allTextContents();
  console.log(`hosted, ${kind} outage of ${ms / 1000} s, the recap: ${notTranscribed.join(" ")}`);
  expect(notTranscribed.map((line) => line.includes("your microphone"))).toEqual(missed ? [true, false] : []);
  const folder = readdirSync(events()).find((name) => name.startsWith(`outage-${kind}_`))!;
  const mp3 = join(events(), folder, "audio_them.mp3");
  await until(() => existsSync(mp3) && statSync(mp3).size > 0, "the computer's sound on disk");
  const them = toneIn(mp3);
  expect(them.length, `the computer's sound recorded, of ${meetingSeconds.toFixed(1)} s played`).toBeGreaterThan(meetingSeconds - 3);
  await page.close();
}, STEPS_ONLY);

test("a service that refuses the caption stream for 40 s: asked again all along, the pause said, captions back within 5 s of its recovery", async () => {
  const page = await startMeeting({});
  await until(() => shows(page, "live"), "live");
  const lines = () => page.getByTestId("captions").locator("p").allTextContents();
  service!.caption({ type: "transcript", text: "Before", isFinal: true, id: 1, ts: Date.now(), speaker: "you" });
  await until(async () => (await lines()).length === 1, "the first caption");
  service!.command({ do: "refuseStreams", status: 500 });
  service!.command({ do: "dropStream" });
  await notice(page, PAUSED).waitFor();
  service!.caption({ type: "transcript", text: "During", isFinal: true, id: 2, ts: Date.now(), speaker: "you" });
  await new Promise((wake) => setTimeout(wake, 40_000));
  const refused = service!.requests.filter((r) => r.method === "GET" && r.path.endsWith("/stream")).length;
  expect(refused).toBeGreaterThan(10);
  service!.command({ do: "refuseStreams", status: null });
  const recovered = Date.now();
  await until(async () => (await lines()).length === 2, "the caption sent while refused", 5_000);
  console.log(`hosted, stream refused 40 s: captions back ${((Date.now() - recovered) / 1000).toFixed(1)} s after the service`);
  await notice(page, PAUSED).waitFor({ state: "detached" });
  expect(await lines()).toEqual(["youBefore", "youDuring"]);
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  await page.close();
}, STEPS_ONLY);

test("the service closing the you socket with 1000 ends the meeting, and the live view and the recap say the service ended it", async () => {
  const page = await startMeeting({}, "Cut short");
  await until(() => shows(page, "live"), "live");
  service!.caption({ type: "transcript", text: "Hello", isFinal: true, id: 1, ts: Date.now(), speaker: "you" });
  await until(async () => (await page.getByTestId("captions").locator("p").allTextContents()).length === 1, "the caption");
  service!.command({ do: "close", side: "you", code: 1000 });
  await page.getByTestId("status-band").getByText("Your account's service ended the meeting.").waitFor();
  const recap = page.getByRole("dialog", { name: /Meeting saved/ });
  await recap.getByText("Your account's service ended the meeting, not you. What came until then is saved.").waitFor();
  await page.close();
}, STEPS_ONLY);

test("Stop during an outage: the meeting's end reaches the service once the network is back", async () => {
  const page = await startMeeting({}, "Stop in outage", true);
  await until(() => shows(page, "live"), "live");
  await net!.cut("refused");
  await new Promise((wake) => setTimeout(wake, 4_000));
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await new Promise((wake) => setTimeout(wake, 16_000));
  expect(service!.requests.filter((r) => r.method === "DELETE")).toEqual([]);
  await net!.restore();
  const restoredAt = Date.now();
  await until(() => service!.requests.some((r) => r.method === "DELETE" && r.path === "/api/events/evt_1"), "the DELETE after the network's return", 20_000);
  console.log(`hosted, Stop 4 s into a 20 s outage: the end reached the service ${((Date.now() - restoredAt) / 1000).toFixed(1)} s after the network`);
  await page.close();
}, STEPS_ONLY);

const REFUSED = "Your account's service refused this meeting: check your account in Settings → Account. The recording goes on";

test("an account key revoked mid-meeting: the refusal said, not blamed on the network; neither side asked again; the recording goes on; the recap says it", async () => {
  const page = await startMeeting({}, "Revoked");
  const stopSound = playSystemSound(shell, () => systemChannel, () => pushed++);
  const startedAt = played();
  await until(() => shows(page, "live"), "live");
  service!.command({ do: "revokeKey" });
  for (const side of ["you", "them"]) service!.command({ do: "drop", side });
  await notice(page, REFUSED).waitFor();
  const refused = () => service!.sockets.filter((s) => s.at === "closed" && s.code === 1008).map((s) => s.side).sort();
  await until(() => refused().length === 2, "both sides refused");
  expect(refused()).toEqual(["them", "you"]);
  // Longer than either side's first reopenings after a drop (0 to 3 s): none is asked for.
  await new Promise((wake) => setTimeout(wake, 6_000));
  expect([opened("you").length, opened("them").length]).toEqual([2, 2]);
  expect(await notice(page, PAUSED).count()).toBe(0);

  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  const meetingSeconds = played() - startedAt;
  stopSound();
  await page.clock.fastForward(21_000);
  const recap = page.getByRole("dialog", { name: /Meeting saved/ });
  await recap.getByText("Your account's service refused this meeting: check your account in Settings → Account. The recording is saved.").waitFor();
  const folder = readdirSync(events()).find((name) => name.startsWith("revoked_"))!;
  const mp3 = join(events(), folder, "audio_them.mp3");
  await until(() => existsSync(mp3) && statSync(mp3).size > 0, "the computer's sound on disk");
  expect(toneIn(mp3).length, `the computer's sound recorded, of ${meetingSeconds.toFixed(1)} s played`).toBeGreaterThan(meetingSeconds - 3);
  await page.close();
}, STEPS_ONLY);

test("dual_capture false: one mixed socket without a speaker", async () => {
  const page = await startMeeting({ dualCapture: false }, "Room");
  const stopSound = playSystemSound(shell, () => systemChannel);
  await until(() => shows(page, "live"), "live");
  // A second socket would have been opened with the first, well before it has a second of frames.
  await until(async () => (await framesOf("you")) >= 50, "a second of frames on the mixed socket");
  expect(service!.sockets.filter((s) => s.at === "open").map((s) => [s.side, s.query])).toEqual([["you", ""]]);
  stopSound();
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  await page.close();
}, STEPS_ONLY);

test("the them side on its own: a dropped socket is reopened and its audio flows again; a 1008 ends that side for good", async () => {
  // No keep-alive on the caption stream: the page clock's jump below would read as a silent, dead
  // connection, and the sockets would be opened anew for it.
  const page = await startMeeting({ sockets: { them: [{ dropAfterMs: 1_500 }, {}] }, keepAliveMs: 0 }, "Them drops");
  const stopSound = playSystemSound(shell, () => systemChannel);
  await until(() => shows(page, "live"), "live");
  await until(() => service!.sockets.some((s) => s.at === "closed" && s.side === "them"), "the them drop");
  // The schedule itself is the unit tests' (the page clock also moves on by itself here).
  await page.clock.runFor(1_500);
  await until(() => opened("them").length === 2, "the them socket reopened");
  await until(async () => ((await service!.report()).find((s) => s.side === "them" && s.n === 2)?.frames ?? 0) > 10, "them frames again");

  service!.command({ do: "close", side: "them", code: 1008 });
  await until(() => service!.sockets.filter((s) => s.at === "closed" && s.side === "them").length === 2, "the policy close");
  // Longer than the longest reopening delay: a reopening asked for would be due. Jumped, not run
  // through: running a live page's timers for a minute is minutes of work on a slow machine.
  await page.clock.fastForward(60_000);
  // Any reopening those 60 s asked for would be open before the you side has half a second more.
  const youFrames = await framesOf("you");
  await until(async () => (await framesOf("you")) >= youFrames + 25, "half a second more of frames on the you side");
  expect(opened("them")).toHaveLength(2);
  expect(opened("you")).toHaveLength(1);
  expect(await shows(page, "live")).toBe(true);
  stopSound();
  await strip(page).getByRole("button", { name: "Stop" }).click();
  await until(() => service!.requests.some((r) => r.method === "DELETE"), "the DELETE");
  await page.close();
}, STEPS_ONLY);
