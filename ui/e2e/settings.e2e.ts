// The settings dialog, the sidebar's update notice and the meeting-detected card in Chromium, with
// the real index program and scripted native commands for sign-in, setup import and updates.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { IndexProgram } from "./indexProgram";
import { writeFixtures } from "./meetingFixtures";
import { CommandError, ShellServer } from "./shellServer";

let browser: Browser;
let shell: ShellServer;
let program: IndexProgram;
let indexFolder: string;
let page: Page;
const errors: string[] = [];

const signedOut = { status: "signedOut", configured: true, direct: true, provider: "google", setup: { state: "ready", destination: { vendor: "google", project: "acme-ai", region: "eu", domain: "acme.example" } } };
let login: Record<string, unknown> = signedOut;

beforeAll(async () => {
  shell = await ShellServer.start();
  writeFixtures(shell.documents);
  indexFolder = mkdtempSync(join(tmpdir(), "zemly-index-"));
  program = new IndexProgram(shell, indexFolder);
  shell
    .handle("set_busy", () => null)
    .handle("login_status_get", () => login)
    .handle("login_sign_in", () => {
      login = { ...signedOut, status: "signingIn" };
      shell.emit("login:status", login, "main");
      // The browser flow ends a moment later, as the native sign-in reports it.
      setTimeout(() => shell.emit("login:status", (login = { ...signedOut, status: "signedIn", name: "Ann Berg", email: "ann@acme.example" }), "main"), 300);
      return null;
    })
    .handle("setup_check", ({ args }) => {
      const files = args.files as { name: string; text: string }[];
      if (files.length !== 2) throw new CommandError("Pick both setup files: ai.json and oauth-clients.json");
      return { destination: signedOut.setup.destination, site: null };
    })
    .handle("detect_settings_get", () => ({ supported: true, enabled: true, askOtherApps: false, muted: [] }))
    .handle("calendar_status_get", () => ({ promptEnabled: false, attachAttendees: false, providers: [] }))
    .handle("check_update", () => ({ version: "1.3.0", notes: "Faster search" }))
    // The install restarts the application, so the call never answers; the test sends the progress.
    .handle("apply_update", () => new Promise(() => {}));
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(await shell.url("main"));
});

afterAll(async () => {
  await browser?.close();
  program?.stop();
  await shell?.close();
  if (indexFolder) rmSync(indexFolder, { recursive: true, force: true });
});

const settings = () => page.getByRole("dialog", { name: "Settings" });
const meetingRows = () => page.getByRole("list", { name: "Meeting list" }).getByRole("button");

test("switching indexing off in Settings shows Indexing is off at once; on brings the list back", async () => {
  await page.getByRole("navigation", { name: "Modules" }).getByRole("button", { name: "Meetings" }).click();
  await expect.poll(() => meetingRows().count(), { timeout: 20_000 }).toBe(6);
  shell.emit("menu:settings", null, "main");
  const toggle = settings().getByRole("switch", { name: "Index my meetings" });
  await toggle.click();
  await expect.poll(() => page.getByRole("heading", { name: "Indexing is off" }).count()).toBe(1);
  await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("false");
  await toggle.click();
  await page.keyboard.press("Escape");
  await expect.poll(() => meetingRows().count(), { timeout: 20_000 }).toBe(6);
});

test("importing only ai.json shows the native refusal under the button", async () => {
  shell.emit("login:status", (login = { ...signedOut, setup: { state: "none" } }), "main");
  shell.emit("menu:settings", null, "main");
  await settings().getByTestId("setup-files").setInputFiles({ name: "ai.json", mimeType: "application/json", buffer: Buffer.from('{"vendor":"google"}') });
  await expect.poll(() => settings().getByRole("alert").textContent()).toBe("Pick both setup files: ai.json and oauth-clients.json");
  await page.keyboard.press("Escape");
  shell.emit("login:status", (login = signedOut), "main");
});

test("signing in: the button, the waiting text, then the signed-in line and the sidebar entry", async () => {
  shell.emit("menu:settings", null, "main");
  await settings().getByRole("button", { name: "Sign in with Google" }).click();
  await expect.poll(() => settings().textContent()).toContain("Signed in as Ann Berg · ann@acme.example");
  await page.keyboard.press("Escape");
  const entry = page.getByRole("navigation", { name: "Modules" }).getByRole("button", { name: /Ann Berg/ });
  await expect(entry.getAttribute("title")).resolves.toBe("Signed in as Ann Berg · ann@acme.example");
});

test("the update notice: found 5 s after start, then Downloading… n% and Installing…", async () => {
  const nav = page.getByRole("navigation", { name: "Modules" });
  await expect.poll(() => nav.getByText("Zemly 1.3.0 is available").count(), { timeout: 15_000 }).toBe(1);
  await nav.getByRole("button", { name: "Update" }).click();
  const line = () => nav.getByRole("status").allTextContents();
  await expect.poll(line, { timeout: 10_000 }).toContain("Downloading…");
  shell.emit("update:progress", { downloaded: 1_500_000, total: 3_000_000 }, "main");
  await expect.poll(line, { timeout: 10_000 }).toContain("Downloading… 50%");
  shell.emit("update:progress", { downloaded: 3_000_000, total: 3_000_000 }, "main");
  await expect.poll(line, { timeout: 10_000 }).toContain("Installing…");
});

test("a detect:show shows the card; Start reaches the native side, which opens the capture view", async () => {
  const card = await browser.newPage({ viewport: { width: 360, height: 130 } });
  card.on("pageerror", (error) => errors.push(error.message));
  await card.goto((await shell.url("detect")) + "detect.html");
  await expect(card.title()).resolves.toBe("Zemly — meeting detected");
  await shell.nextEvent((e) => e.event === "detect:ready" && e.from === "detect");
  shell.emit("detect:show", { kind: "browser", key: "chromium", name: "Chromium", source: "mic", event: { id: "ev7", title: "Weekly sync", conference: "meet" } }, "detect");
  const dialog = card.getByRole("alertdialog", { name: "Weekly sync (Meet)" });
  await dialog.waitFor();
  await card.getByRole("button", { name: "Start Zemly" }).click();
  const start = await shell.nextEvent((e) => e.event === "detect:start");
  expect(start.payload).toEqual({ key: "chromium", eventId: "ev7" });
  await expect(dialog.count()).resolves.toBe(0);
  shell.emit("shell:start-meeting", null, "main"); // what the native side does on detect:start
  await expect.poll(() => page.getByRole("heading", { name: "Zudoziv" }).count()).toBe(1);
  await card.close();
});

test("no script errors", () => {
  expect(errors).toEqual([]);
});
