// Pictures and the side panel in Chromium: the main window and the panel page as two pages on the
// loopback shell (each its own window), screenshots through a scripted `screenshot_take`, pasted
// and picked pictures sent from the panel, descriptions by the company's AI and by the hosted
// account service's fake.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { FAKE_KEY, HostedService } from "./hostedService";
import { solidPng } from "./meetingFixtures";
import { ShellServer } from "./shellServer";
import { meetingSound, toneFile } from "./sound";
import { STEPS_ONLY, until } from "./wait";

let work: string;
let shell: ShellServer;
let browser: Browser;
let service: HostedService | undefined;
let account = false;
let pages: Page[] = [];
let errors: string[] = [];
const log: { command: string; args: Record<string, unknown> }[] = [];
const SCREEN = solidPng(64, 48, [20, 120, 220]);

const events = () => join(shell.documents, "Zemly", "events");
const called = (command: string) => log.filter((c) => c.command === command);


beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "zemly-pictures-"));
  const tone = toneFile(work, 120);
  shell = await ShellServer.start();
  const answer = (command: string, value: (args: Record<string, unknown>) => unknown) =>
    shell.handle(command, ({ args }) => {
      log.push({ command, args });
      return value(args);
    });
  for (const quiet of ["set_busy", "set_unsaved", "calendar_linked_event", "ai_live_start", "ai_live_stop", "ai_live_audio",
    "panel_show", "panel_hide", "hotkey_unregister"]) answer(quiet, () => null);
  // The meeting goes live once its first sound comes; at the stop the bridge ends it with an empty piece.
  let channel: number | undefined;
  answer("meeting_system_connect", (args) => {
    channel = Number(args.channel);
    setTimeout(() => channel !== undefined && shell.push("main", channel, meetingSound(1)[0]), 50);
    return null;
  });
  answer("meeting_system_disconnect", () => {
    if (channel !== undefined) shell.push("main", channel, new Uint8Array(0));
    channel = undefined;
    return null;
  });
  answer("ai_status_get", () => ({ ready: true, reason: null, account }));
  answer("zemly_account_get", () => ({ server: service!.url, key: FAKE_KEY }));
  answer("ai_summarize", () => "Summary.");
  answer("storage_sync_status", () => ({ configured: false, signedIn: false, latched: null, account: null, container: null }));
  answer("main_present", () => true);
  answer("hotkey_register", () => ({ state: "registered", key: "Shift+Super+2" }));
  answer("screenshot_take", () => SCREEN);
  answer("ai_describe_image", (args) => ({ text: `Described ${(args.req as { mime: string }).mime}\n\nwith care` }));
  browser = await launchChromium([`--use-file-for-fake-audio-capture=${tone}`]);
});

afterEach(async () => {
  await Promise.all(pages.map((page) => page.close()));
  pages = [];
  errors = [];
  account = false;
  await service?.close();
  service = undefined;
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** Holds the timers of a page whose clock is installed until `page.clock.resume()`. */
async function holdTimers(page: Page): Promise<void> {
  // The clock is held at a time ahead of the page's; one the page has reached meanwhile is refused.
  for (let attempt = 1; ; attempt++) {
    const ahead = (await page.evaluate(() => Date.now())) + 1_000;
    const held = await page.clock.pauseAt(ahead).then(() => undefined, (error: unknown) => error);
    if (held === undefined) return;
    if (attempt === 5) throw held;
  }
}

/** The main window with a meeting started and live, and the panel page beside it. */
async function startMeeting(title: string): Promise<{ main: Page; panel: Page }> {
  const main = await browser.newPage();
  const panel = await browser.newPage();
  pages = [main, panel];
  for (const page of pages) page.on("pageerror", (error) => errors.push(error.message));
  // The main window's timers can be held, to show what the panel gets without them.
  await main.clock.install();
  await main.goto(await shell.url("main"));
  await main.getByRole("button", { name: "Start meeting" }).click();
  await main.getByLabel("Meeting title").fill(title);
  await main.getByRole("button", { name: "Start meeting" }).click();
  const setup = main.getByRole("dialog", { name: "Meeting setup" });
  await setup.getByRole("button", { name: "Online call" }).click();
  await main.getByRole("group", { name: "They speak" }).getByRole("button", { name: "EN" }).click();
  await expect.poll(() => setup.getByRole("button", { name: "Start meeting" }).isEnabled()).toBe(true);
  // The panel asks for the current state with "panel:ready" and gets it at once: with the main
  // window's timers held, no heartbeat or later sending can bring it.
  await holdTimers(main);
  await panel.goto(`${await shell.url("panel")}panel.html`);
  await panel.getByText("idle").waitFor();
  await main.clock.resume();
  await setup.getByRole("button", { name: "Start meeting" }).click();
  await panel.getByRole("button", { name: "Stop" }).waitFor();
  return { main, panel };
}

/** Pastes one file into the panel page. */
async function paste(panel: Page, bytes: number[], type: string): Promise<void> {
  await panel.evaluate(({ bytes, type }) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], "pasted", { type }));
    document.querySelector("[role=tabpanel]")!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, { bytes, type });
}

/** Picks a file made in the page (so megabytes do not cross the protocol) with the Images tab's picker. */
async function pick(panel: Page, make: string): Promise<void> {
  await panel.evaluate(async (make) => {
    const file = (await new Function(`return (async () => { ${make} })()`)()) as File;
    const data = new DataTransfer();
    data.items.add(file);
    const input = document.querySelector<HTMLInputElement>("[data-testid=panel-image-picker]")!;
    input.files = data.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }, make);
}

// A 4000×3000 JPEG over 450 KiB: a gradient with a block of noise, at quality 1.
const BIG_JPEG = `
  const canvas = document.createElement("canvas");
  canvas.width = 4000; canvas.height = 3000;
  const g = canvas.getContext("2d");
  const fill = g.createLinearGradient(0, 0, 4000, 3000);
  fill.addColorStop(0, "#204080"); fill.addColorStop(1, "#f0c040");
  g.fillStyle = fill; g.fillRect(0, 0, 4000, 3000);
  const noise = g.createImageData(600, 400);
  for (let i = 0; i < noise.data.length; i++) noise.data[i] = i % 4 === 3 ? 255 : (i * 2654435761) >>> 24;
  g.putImageData(noise, 100, 100);
  const blob = await new Promise((done) => canvas.toBlob(done, "image/jpeg", 1));
  window.__bigJpeg = blob.size;
  return new File([blob], "big.jpg", { type: "image/jpeg" });`;

test("the panel follows the meeting and sends notes, screenshots, pasted pictures and Stop; refused pictures leave nothing", async () => {
  const { panel } = await startMeeting("Picture review");

  // A screenshot asked from the panel, then a pasted PNG and a pasted GIF.
  await panel.getByRole("button", { name: "Screenshot" }).click();
  await until(() => called("screenshot_take").length === 1, "screenshot_take");
  expect(called("screenshot_take")[0].args).toEqual({ origin: "panel" });
  await panel.getByRole("tab", { name: "Images" }).click();
  await paste(panel, [...solidPng(8, 8, [200, 10, 10])], "image/png");
  await panel.getByText("photo_02.png").waitFor();
  await paste(panel, [...Buffer.from("GIF89a")], "image/gif");
  await panel.getByText("not a supported image — PNG or JPEG only").waitFor();

  // 64 MiB + 1 byte is not sent at all.
  const visualsSent = () => shell.events.filter((e) => e.event === "panel:visual").length;
  expect(visualsSent()).toBe(1);
  await pick(panel, `return new File([new Uint8Array(67108865)], "huge.png", { type: "image/png" });`);
  await panel.getByText("not sent — 67.1 MB is over the panel's 67.1 MB limit; add it from the Zudoziv window").waitFor();
  expect(visualsSent()).toBe(1);
  expect(shell.events.filter((e) => e.event === "panel:visual-report").map((e) => (e.payload as { outcome: string }).outcome)).toEqual(["acked", "too_large"]);

  // A note typed in the panel reaches the meeting's notes.
  await panel.getByRole("tab", { name: "Notes" }).click();
  await panel.getByRole("textbox", { name: "Quick note" }).fill("Check the slide numbers");
  await panel.getByRole("textbox", { name: "Quick note" }).press("Enter");
  await panel.getByText("Check the slide numbers").waitFor();

  // Stop from the panel ends the meeting; the panel follows and is hidden.
  await panel.getByRole("button", { name: "Stop" }).click();
  await until(() => called("ai_live_stop").length === 1, "ai_live_stop");
  await until(() => called("panel_hide").length === 1, "panel_hide");
  expect(called("panel_show")).toHaveLength(1);

  const [folder] = readdirSync(events());
  const at = (name: string) => join(events(), folder, name);
  await until(() => existsSync(at("visual.txt")) && readFileSync(at("visual.txt"), "utf8").split("\n").length === 3, "visual.txt with both pictures");
  expect(readFileSync(at("photo_01.png"))).toEqual(SCREEN);
  expect(readFileSync(at("visual.txt"), "utf8")).toMatch(/^\[\d\d:\d\d:\d\d\] photo_01\.png: Described image\/png ¶ with care\n\[\d\d:\d\d:\d\d\] photo_02\.png: Described image\/png with care\n$/);
  expect(readdirSync(join(events(), folder)).filter((name) => name.startsWith("photo_"))).toEqual(["photo_01.png", "photo_02.png"]);
  await until(() => existsSync(at("notes.txt")) && readFileSync(at("notes.txt"), "utf8").includes("Check the slide numbers"), "the note in notes.txt");
  await until(() => JSON.parse(readFileSync(at("meeting.json"), "utf8")).visuals?.[1]?.status === "described", "meeting.json's visuals");
  expect(JSON.parse(readFileSync(at("meeting.json"), "utf8")).visuals).toEqual([
    { file: "photo_01.png", takenAt: expect.any(String), source: "screen", status: "described", kind: "screenshot" },
    { file: "photo_02.png", takenAt: expect.any(String), source: "paste", status: "described" },
  ]);
  expect(called("ai_describe_image").map((c) => (c.args.req as { kind?: string }).kind)).toEqual(["screenshot", undefined]);
  expect(errors).toEqual([]);
}, STEPS_ONLY);

test("a hosted meeting's picture goes to the service's /describe, re-encoded from 4000×3000 to 1600×1200", async () => {
  account = true;
  service = await HostedService.start({ origins: [new URL(await shell.url("main")).origin] });
  const { main, panel } = await startMeeting("Hosted pictures");
  await panel.getByRole("tab", { name: "Images" }).click();
  const making = Date.now();
  await pick(panel, BIG_JPEG);
  const madeInMs = Date.now() - making;
  expect(await panel.evaluate(() => (window as unknown as { __bigJpeg: number }).__bigJpeg)).toBeGreaterThan(460_800);
  await until(() => shell.events.some((e) => e.event === "panel:visual"), "the picture sent to the main window");
  // Reading the picture, scaling and encoding it again is work of the size of making it, which this
  // machine has just been timed at: the request gets ten times that (30 s at least).
  await until(() => service!.requests.some((r) => r.path.endsWith("/describe")), "the describe request", Math.max(30_000, 10 * madeInMs));
  const describe = service!.requests.find((r) => r.path.endsWith("/describe"))!;
  expect(describe.path).toBe("/api/events/evt_1/describe");
  expect(describe.headers.authorization).toBe(`Bearer ${FAKE_KEY}`);
  expect(describe.json).toMatchObject({ mime: "image/jpeg", image: { width: 1600, height: 1200 }, lang: "no", context: { transcriptTail: [], name: "Hosted pictures" } });
  expect((describe.json as { image: { bytes: number } }).image.bytes).toBeLessThanOrEqual(460_800);
  await panel.getByText("A fake description of the picture.").waitFor();

  const [folder] = readdirSync(events()).filter((name) => name.startsWith("hosted-pictures"));
  await main.getByRole("status").filter({ hasText: "Zudoziv" }).getByRole("button", { name: "Stop" }).click();
  // visual.txt is written again a moment after each change: it may still say "pending" at first.
  const visual = join(events(), folder, "visual.txt");
  await until(() => existsSync(visual) && !readFileSync(visual, "utf8").includes("(description pending)"), "the description in visual.txt");
  expect(readFileSync(visual, "utf8")).toMatch(/photo_01\.jpg: A fake description of the picture\.\n$/);
  await until(() => JSON.parse(readFileSync(join(events(), folder, "meeting.json"), "utf8")).visuals?.[0]?.model === "fake-vision-1", "the model in meeting.json");
  expect(errors).toEqual([]);
}, STEPS_ONLY);

test("a photo from the fake camera is kept, described and listed in the folder", async () => {
  const described = called("ai_describe_image").length;
  const { main } = await startMeeting("Camera photo");
  await main.getByRole("button", { name: "Take a photo" }).click();
  const camera = main.getByRole("dialog", { name: "Camera" });
  // The shutter is offered as soon as the camera opens; a frame grabbed before the first one plays
  // fails ("could not capture the frame"), so the photo is taken once the live image has a size.
  await until(() => camera.locator("video").evaluate((video: HTMLVideoElement) => video.videoWidth > 0), "the live image");
  await camera.getByRole("button", { name: "Take", exact: true }).click();
  await camera.getByRole("button", { name: "Keep", exact: true }).click();
  // The camera waits for the description, then offers the shutter again.
  await camera.getByRole("button", { name: "Take", exact: true }).waitFor();
  await camera.getByRole("button", { name: "Done", exact: true }).click();
  await camera.waitFor({ state: "detached" });
  await main.getByRole("status").filter({ hasText: "Zudoziv" }).getByRole("button", { name: "Stop" }).click();

  const [folder] = readdirSync(events()).filter((name) => name.startsWith("camera-photo"));
  const at = (name: string) => join(events(), folder, name);
  // The photo is written in the background, before the visual.txt that lists it as described.
  await until(() => existsSync(at("visual.txt")) && !readFileSync(at("visual.txt"), "utf8").includes("(description pending)"), "the description in visual.txt");
  const photo = readFileSync(at("photo_01.jpg"));
  // A real JPEG: the start-of-image marker, a frame header, and the end-of-image marker.
  expect([...photo.subarray(0, 3)]).toEqual([0xff, 0xd8, 0xff]);
  expect([...photo.subarray(-2)]).toEqual([0xff, 0xd9]);
  expect(photo.length).toBeGreaterThan(1_000);
  expect(called("ai_describe_image").slice(described).map((c) => (c.args.req as { mime: string }).mime)).toEqual(["image/jpeg"]);
  expect(readFileSync(at("visual.txt"), "utf8")).toMatch(/^\[\d\d:\d\d:\d\d\] photo_01\.jpg: Described image\/jpeg with care\n$/);
  await until(() => JSON.parse(readFileSync(at("meeting.json"), "utf8")).visuals?.[0]?.status === "described", "meeting.json's visuals");
  expect(JSON.parse(readFileSync(at("meeting.json"), "utf8")).visuals).toEqual([
    { file: "photo_01.jpg", takenAt: expect.any(String), source: "camera", status: "described" },
  ]);
  expect(errors).toEqual([]);
}, STEPS_ONLY);
