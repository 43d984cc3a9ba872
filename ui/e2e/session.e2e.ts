// A whole meeting on the company-AI path in Chromium: the built main window against the loopback
// shell with scripted native commands, a fake microphone playing a tone and the computer's sound
// pushed on its IPC channel in real time.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { solidPng } from "./meetingFixtures";
import { startOnlineCall } from "./onlineCall";
import { ShellServer } from "./shellServer";
import { playSystemSound, toneFile } from "./sound";
import { sleep, until } from "./wait";

let work: string;
let shell: ShellServer;
let browser: Browser;
let page: Page;

interface Parcel {
  at: number;
  leg: string;
  bytes: number;
  raw: boolean;
}
const log: { command: string; at: number; args: unknown }[] = [];
const parcels: Parcel[] = [];
const busy: { at: number; modules: string[] }[] = [];
const atSync: { notes: string | null; summary: boolean }[] = [];
let systemChannel: number | undefined;

const events = () => join(shell.documents, "Zemly", "events");
const called = (command: string) => log.filter((c) => c.command === command);


beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "zemly-session-"));
  const tone = toneFile(work, 60);
  shell = await ShellServer.start();
  const answer = (command: string, value: (args: Record<string, unknown>) => unknown) =>
    shell.handle(command, ({ args }) => {
      log.push({ command, at: Date.now(), args });
      return value(args);
    });
  answer("set_busy", (args) => {
    busy.push({ at: Date.now(), modules: args.modules as string[] });
    return null;
  });
  answer("set_unsaved", () => null);
  answer("opener|open_path", () => null);
  answer("ai_describe_image", () => ({ text: "A red square on a whiteboard" }));
  answer("ai_status_get", () => ({ ready: true, reason: null, account: false }));
  answer("calendar_linked_event", () => null);
  answer("ai_live_start", () => null);
  answer("ai_live_stop", () => null);
  answer("ai_summarize", () => "Oppsummering: alle hilste.");
  answer("meeting_system_connect", (args) => {
    systemChannel = Number(args.channel);
    // As the helper says at its start which microphone it records.
    shell.emit("meeting:system_status", JSON.stringify({ event: "mic", name: "alsa_input.desk", description: "Desk Mic", chosen: true }));
    return null;
  });
  answer("meeting_system_disconnect", () => {
    // As the bridge does once the helper has stopped: all it wrote, then an empty piece.
    if (systemChannel !== undefined) shell.push("main", systemChannel, new Uint8Array(0));
    systemChannel = undefined;
    return null;
  });
  answer("storage_sync_status", () => ({ configured: true, signedIn: true, latched: null, account: "acct", container: "meetings" }));
  answer("storage_sync_sweep", () => ({ status: "synced", uploaded: 0, failed: 0, code: null }));
  answer("storage_sync_folder", (args) => {
    const folder = join(events(), String(args.folder));
    const notes = join(folder, "notes.txt");
    atSync.push({ notes: existsSync(notes) ? readFileSync(notes, "utf8") : null, summary: existsSync(join(folder, "summary_no.txt")) });
    return { status: "synced", uploaded: 6, failed: 0, code: null };
  });
  shell.handle("ai_live_audio", ({ raw, body, headers }) => {
    parcels.push({ at: Date.now(), leg: headers.leg, bytes: body.length, raw });
    return null;
  });
  browser = await launchChromium([`--use-file-for-fake-audio-capture=${tone}`]);
  page = await browser.newPage();
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** The recap's rows of a meeting with a summary in Norwegian and `pictures`' rows. */
const recapRows = (pictures: string[] = []) => [
  "transcript.txtSource transcript",
  "summary_no.txtNorwegian summary · source",
  "notes.txtNotes",
  "audio_you.mp3Your microphone",
  "audio_them.mp3The computer's sound",
  ...pictures,
  "meeting.jsonMeeting details",
];

test("a meeting runs from Start to the uploaded folder: parcels, captions, files, trace and busy", async () => {
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(await shell.url("main"));
  await startOnlineCall(page, "Weekly sync", "Agenda first");
  const startedAt = Date.now();

  await until(() => called("ai_live_start").length === 1, "ai_live_start");
  expect(called("ai_live_start")[0].args).toEqual({ req: { legs: [{ leg: "you", lang: "no" }, { leg: "them", lang: "en" }] } });
  expect(busy.at(-1)?.modules).toEqual(["capture"]);
  const stopSound = playSystemSound(shell, () => systemChannel);
  const strip = page.getByRole("status").filter({ hasText: "Zudoziv" });
  await strip.getByText("live").waitFor();
  await expect.poll(() => page.locator("[data-leg]").evaluateAll((dots) => dots.map((d) => `${d.getAttribute("data-leg")}:${d.getAttribute("data-state")}`))).toEqual(["you:ok", "them:ok"]);

  shell.emit("ai:live", { leg: "you", kind: "interim", text: "Hello" }, "main");
  shell.emit("ai:live", { leg: "you", kind: "final", text: "Hello everyone" }, "main");
  shell.emit("ai:live", { leg: "them", kind: "final", text: "Hi there" }, "main");
  shell.emit("ai:live", { leg: "them", kind: "bogus", text: "ignored" }, "main");
  // A picture added from a file while live: saved into the folder and described.
  await page.getByTestId("image-picker").setInputFiles({ name: "board.png", mimeType: "image/png", buffer: solidPng(64, 40, [200, 30, 30]) });
  await expect.poll(() => page.getByTestId("images-list").textContent()).toMatch(/photo_01\.png.*A red square on a whiteboard/);
  const captions = page.getByTestId("captions");
  await expect.poll(() => captions.locator("p").allTextContents()).toEqual(["youHello everyone", "themHi there"]);
  await page.waitForTimeout(3_000);

  // Parcels: raw bodies of whole 3,200-byte parcels with a leg (what waited for a leg while a call
  // was under way goes in one call), on both legs, never more than real time (ten a second a leg).
  const stoppedAt = Date.now();
  expect(parcels.every((p) => p.raw && p.bytes > 0 && p.bytes % 3_200 === 0 && (p.leg === "you" || p.leg === "them"))).toBe(true);
  for (const leg of ["you", "them"]) {
    const sent = parcels.filter((p) => p.leg === leg).reduce((sum, p) => sum + p.bytes / 3_200, 0);
    const seconds = (stoppedAt - startedAt) / 1000;
    expect(sent, `${leg} parcels in ${seconds} s`).toBeLessThanOrEqual(seconds * 10 + 1);
    expect(sent, `${leg} parcels in ${seconds} s`).toBeGreaterThan(0);
  }

  const stopAt = Date.now();
  await strip.getByRole("button", { name: "Stop" }).click();
  // Were the upload not to come, what the page asked for after Stop tells how far the end got.
  const sinceStop = () => log.filter((c) => c.at >= stopAt).map((c) => `${c.command} at ${c.at - stopAt} ms`).join(", ");
  // At least one: a summary that comes after the first upload sends the folder again, sometimes
  // within milliseconds, before a poll could see the count at one.
  await until(() => called("storage_sync_folder").length >= 1, () => `the upload (since Stop: ${sinceStop() || "nothing"})`);
  await until(() => busy.at(-1)?.modules.length === 0, "the last set_busy");
  stopSound();
  await page.waitForTimeout(500);
  expect(called("ai_summarize")[0].args).toEqual({
    req: { lines: [expect.objectContaining({ text: "Hello everyone", speaker: "you" }), expect.objectContaining({ text: "Hi there", speaker: "them" })], langName: "Norwegian" },
  });

  // The folder.
  const [folder] = readdirSync(events());
  expect(folder).toMatch(/^weekly-sync_\d{4}-\d\d-\d\d_\d{6}$/);
  const at = (name: string) => join(events(), folder, name);
  // A recording's file may exist before its chunks are in; the last one comes after the meeting.
  const recorded = (name: string) => existsSync(at(name)) && statSync(at(name)).size > 10_000;
  await until(() => existsSync(at("summary_no.txt")) && recorded("audio_you.mp3") && recorded("audio_them.mp3"), "the summary and the recordings", 60_000);
  const meeting = JSON.parse(readFileSync(at("meeting.json"), "utf8"));
  const timeless = { ...meeting, startedAt: "T", endedAt: "T", durationSeconds: 0, eventId: "E", micDevice: "M", visuals: meeting.visuals.map((v: object) => ({ ...v, takenAt: "T" })) };
  expect(JSON.stringify(timeless, null, 2)).toBe(
    JSON.stringify(
      { schemaVersion: 2, name: "Weekly sync", startedAt: "T", dual: true, yourLang: "no", theirLang: "en", endedAt: "T", durationSeconds: 0, micMutedSeconds: 0, eventId: "E", micDevice: "M", appVersion: "0.1.0", visuals: [{ file: "photo_01.png", takenAt: "T", source: "file", status: "described" }], recordedBy: "zemly-kest" },
      null,
      2,
    ),
  );
  expect(meeting.startedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  expect(meeting.eventId).toMatch(/^local-\d+$/);
  expect(meeting.micDevice).toBe("Desk Mic");
  expect(meeting.durationSeconds).toBeGreaterThanOrEqual(3);
  const transcript = readFileSync(at("transcript.txt"), "utf8");
  expect(transcript).toMatch(/^# Meeting: Weekly sync\n-{40}\n\[\d\d:\d\d:\d\d\] YOU: Hello everyone\n\[\d\d:\d\d:\d\d\] THEM: Hi there\n$/);
  expect(readFileSync(at("summary_no.txt"), "utf8")).toBe("Oppsummering: alle hilste.");
  expect(readFileSync(at("notes.txt"), "utf8")).toMatch(/^\[\d\d:\d\d:\d\d\] Agenda first\n$/);
  for (const mp3 of ["audio_you.mp3", "audio_them.mp3"]) expect(statSync(at(mp3)).size, mp3).toBeGreaterThan(10_000);
  expect(readFileSync(at("photo_01.png")).subarray(1, 4).toString()).toBe("PNG");

  // The recap lists the files; its Open folder reaches the opener with the meeting's folder.
  const recap = page.getByRole("dialog", { name: "Meeting saved" });
  await expect
    .poll(() => recap.getByRole("listitem").allTextContents())
    .toEqual(recapRows(["photo_01.png1 picture", "visual.txtPicture descriptions"]));
  await recap.getByRole("button", { name: "Open folder ↗" }).click();
  await until(() => called("opener|open_path").length === 1, "the opener");
  expect(called("opener|open_path")[0].args).toEqual({ path: join(events(), folder) });

  // The upload came after the notes reached the folder, and once more for the summary that came
  // after the meeting was over (or once, when the summary was quicker than the first upload).
  const notes = readFileSync(at("notes.txt"), "utf8");
  expect(atSync.length).toBeLessThanOrEqual(2);
  expect(atSync[0].notes).toBe(notes);
  expect(atSync.at(-1)).toEqual({ notes, summary: true });

  // The trace, and the last set_busy only after "meeting_end".
  // The trace's lines go out on their own write chain: "meeting_end" may land a moment after the rest.
  const readTrace = () => readFileSync(join(shell.documents, "Zemly", "logs", `${folder}.jsonl`), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  const ended = () => {
    try {
      return readTrace().some((l) => l.type === "meeting_end");
    } catch {
      return false; // a line still being written
    }
  };
  await until(ended, "meeting_end in the trace", 30_000);
  const trace = readTrace();
  expect(trace[0]).toMatchObject({ type: "session_start", data: { sessionName: folder } });
  expect(trace[1]).toMatchObject({ type: "session", data: { eventName: "Weekly sync", dualMode: true, yourLang: "no", theirLang: "en", appVersion: "0.1.0" } });
  const end = trace.find((l) => l.type === "meeting_end");
  expect(end?.data).toMatchObject({ reason: null, finals: 2, summaries: 1 });
  expect(Date.parse(end.t)).toBeLessThanOrEqual(busy.at(-1)!.at);
  expect(busy.map((b) => b.modules)).toEqual([[], ["capture"], []]);
  expect(errors).toEqual([]);
}, 120_000);

test("Settings opened over the recap is drawn above it and takes clicks; Escape closes Settings alone", async () => {
  const recap = page.getByRole("dialog", { name: "Meeting saved" });
  await recap.waitFor();
  shell.emit("menu:settings", null, "main"); // what the native menu sends for Ctrl+,
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor();
  // The element under the middle of each: Settings' own, not the recap or its backdrop.
  const topmostInside = (locator: typeof settings) =>
    locator.evaluate((panel) => {
      const box = panel.getBoundingClientRect();
      return panel.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    });
  await expect(topmostInside(settings)).resolves.toBe(true);
  const token = settings.getByLabel("Token");
  const box = (await token.boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await expect(token.evaluate((field) => field === document.activeElement)).resolves.toBe(true);
  await page.keyboard.press("Escape");
  await expect.poll(() => settings.count()).toBe(0);
  await expect(recap.isVisible()).resolves.toBe(true);
  await expect(topmostInside(recap)).resolves.toBe(true);
});

test("Home's last-meeting card keeps Open folder ↗ on one line, down to the smallest window", async () => {
  await page.getByRole("dialog", { name: "Meeting saved" }).getByRole("button", { name: "Close" }).click();
  await page.getByRole("button", { name: "Home" }).click();
  const open = page.getByRole("region", { name: "Last meeting" }).getByRole("button", { name: "Open folder ↗" });
  // The lines its words fall on: one top per line box the text takes.
  const lines = () =>
    open.evaluate((button) => {
      const range = document.createRange();
      range.selectNodeContents(button);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
  // The main window's default size, and its smallest (the window's minimum in the app's config).
  for (const viewport of [{ width: 1280, height: 720 }, { width: 960, height: 640 }]) {
    await page.setViewportSize(viewport);
    await expect(lines(), `${viewport.width} px`).resolves.toBe(1);
  }
});

test("a meeting folder removed during the meeting is made again with everything it holds; the recap names the recordings that lost their start", async () => {
  const folders = () => (existsSync(events()) ? readdirSync(events()) : []);
  const earlier = folders();
  const opened = called("opener|open_path").length;
  await page.goto(await shell.url("main"));
  await startOnlineCall(page, "Removed folder", "Agenda first");
  const stopSound = playSystemSound(shell, () => systemChannel);
  const strip = page.getByRole("status").filter({ hasText: "Zudoziv" });
  await strip.getByText("live").waitFor();

  shell.emit("ai:live", { leg: "you", kind: "final", text: "Before the folder went" }, "main");
  await until(() => folders().some((name) => name.startsWith("removed-folder")), "the meeting folder");
  const folder = join(events(), folders().find((name) => name.startsWith("removed-folder"))!);
  const at = (name: string) => join(folder, name);
  const held = (name: string, text: string) => existsSync(at(name)) && readFileSync(at(name), "utf8").includes(text);
  const recorded = () => ["audio_you.mp3", "audio_them.mp3"].every((name) => existsSync(at(name)) && statSync(at(name)).size > 0);
  await until(() => held("transcript.txt", "Before the folder went"), "the first line in transcript.txt");
  await until(() => held("notes.txt", "Agenda first"), "the first note in notes.txt");
  await until(() => existsSync(at("meeting.json")), "meeting.json");
  await until(recorded, "the recordings");

  rmSync(folder, { recursive: true });
  shell.emit("ai:live", { leg: "them", kind: "final", text: "After it went" }, "main");
  await page.getByTestId("captions").getByText("After it went").waitFor();
  const noteBlocks = page.getByRole("textbox", { name: /^Note at / });
  await noteBlocks.last().press("End");
  await noteBlocks.last().press("Enter");
  await expect.poll(() => noteBlocks.count()).toBe(2);
  await noteBlocks.last().fill("Written after it went");
  // The recorders' next chunks find the folder gone as well.
  await until(recorded, "the recordings in the folder made again");
  await strip.getByRole("button", { name: "Stop" }).click();
  await until(() => busy.at(-1)?.modules.length === 0, "the meeting's end");
  stopSound();

  await until(() => held("meeting.json", "endedAt"), "the final meeting.json");
  expect(readFileSync(at("transcript.txt"), "utf8")).toMatch(/^# Meeting: Removed folder\n-{40}\n\[\d\d:\d\d:\d\d\] YOU: Before the folder went\n\[\d\d:\d\d:\d\d\] THEM: After it went\n$/);
  expect(readFileSync(at("notes.txt"), "utf8")).toMatch(/^\[\d\d:\d\d:\d\d\] Agenda first\n\[\d\d:\d\d:\d\d\] Written after it went\n$/);
  expect(JSON.parse(readFileSync(at("meeting.json"), "utf8"))).toMatchObject({ name: "Removed folder", endedAt: expect.any(String) });
  expect(folders().filter((name) => !earlier.includes(name))).toEqual([folder.split("/").at(-1)]);

  // The transcript, notes and record are whole again; the recordings go on from the removal but
  // their start is lost, which the recap says beside the files in the folder. The notes card says
  // saved; Open folder reaches it.
  const recap = page.getByRole("dialog", { name: "Meeting not fully saved" });
  await recap.waitFor();
  await expect(recap.getByRole("alert").textContent()).resolves.toBe(
    "Zemly could not write audio_you.mp3, audio_them.mp3 into the meeting's folder. Check that the folder is there and the disk has room.",
  );
  await expect
    .poll(() => recap.getByRole("listitem").allTextContents())
    .toEqual(recapRows());
  await page.getByText("notes.txt · saved").waitFor();
  await recap.getByRole("button", { name: "Open folder ↗" }).click();
  await until(() => called("opener|open_path").length === opened + 1, "the opener");
  expect(called("opener|open_path").at(-1)!.args).toEqual({ path: folder });
});

test("End and quit on a slow disk: the quit comes once the recordings' last chunks, the final meeting.json and the trace are written", async () => {
  // Every file write takes 250 ms, as on a machine under heavy load; what the page still writes
  // once it has asked to quit would be lost with the application.
  const originals = new Map(["fs|write_file", "fs|write_text_file", "fs|rename"].map((name) => [name, shell.commands.get(name)!]));
  let inFlight = 0;
  let atQuit: { inFlight: number } | undefined;
  const late: string[] = [];
  for (const [name, handler] of originals) {
    shell.handle(name, async (request) => {
      if (atQuit) late.push(`${name} ${String(request.args.path ?? request.args.to)}`);
      inFlight += 1;
      try {
        await sleep(250);
        return await handler(request);
      } finally {
        inFlight -= 1;
      }
    });
  }
  shell.handle("quit_app", () => {
    atQuit ??= { inFlight };
    return null;
  });
  try {
    const folders = () => (existsSync(events()) ? readdirSync(events()) : []);
    const earlier = folders();
    await page.goto(await shell.url("main"));
    await startOnlineCall(page, "Slow disk");
    const stopSound = playSystemSound(shell, () => systemChannel);
    await page.getByRole("status").filter({ hasText: "Zudoziv" }).getByText("live").waitFor();
    await until(() => folders().some((name) => name.startsWith("slow-disk")), "the meeting folder");
    const folder = join(events(), folders().find((name) => name.startsWith("slow-disk"))!);
    const size = (name: string) => (existsSync(join(folder, name)) ? statSync(join(folder, name)).size : 0);
    // 5 s of each recording: the start's trace lines, each a slow write, are on disk by then.
    await until(() => size("audio_you.mp3") >= 30_000 && size("audio_them.mp3") >= 30_000, "5 s of the recordings", 60_000);

    shell.emit("menu:quit", null, "main");
    await page.getByRole("dialog", { name: "Quit Zemly" }).getByRole("button", { name: "End and quit" }).click();
    await until(() => atQuit !== undefined, "quit_app", 120_000);
    stopSound();
    await sleep(3_000);
    expect({ ...atQuit, late }).toEqual({ inFlight: 0, late: [] });

    expect(folders().filter((name) => !earlier.includes(name))).toEqual([folder.split("/").at(-1)]);
    expect(JSON.parse(readFileSync(join(folder, "meeting.json"), "utf8"))).toMatchObject({ name: "Slow disk", endedAt: expect.any(String) });
    const trace = readFileSync(join(shell.documents, "Zemly", "logs", `${folder.split("/").at(-1)}.jsonl`), "utf8").trim().split("\n").map((line) => JSON.parse(line));
    expect(trace.at(-1).type).toBe("shell_quit_app");
    expect(trace.filter((line) => line.type === "meeting_end")).toHaveLength(1);
    expect(trace.filter((line) => line.type === "status").at(-1).data.busy).toBe(false);
    // Each recording holds the chunk it ended with: more than it held when its recorder stopped.
    const stops = trace.filter((line) => line.type === "recording" && line.data.at === "stop").map((line) => line.data);
    expect(stops.map((stop) => stop.target).sort()).toEqual(["audio_them.mp3", "audio_you.mp3"]);
    for (const stop of stops) expect(size(stop.target), stop.target).toBeGreaterThan(stop.bytes);
  } finally {
    for (const [name, handler] of originals) shell.handle(name, handler);
  }
});
