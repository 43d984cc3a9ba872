// The built pages in Chromium against the loopback shell.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { distDir, ShellServer } from "./shellServer";
import { until } from "./wait";

let browser: Browser;
let shell: ShellServer;
const busy: unknown[] = [];
let quits = 0;


beforeAll(async () => {
  shell = await ShellServer.start();
  shell
    .handle("set_busy", ({ args }) => {
      busy.push(args.modules);
      return null;
    })
    .handle("quit_app", () => {
      quits++;
      return null;
    });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
});

test.each(["panel.html"])("%s renders without script errors", async (path) => {
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto((await shell.url("main")) + path);
  // Alone, with no main window answering, the panel waits for the meeting's first snapshot.
  await page.getByText("Connecting to Zudoziv…").waitFor();
  await expect(page.title()).resolves.toBe("Zemly — meeting");
  expect(errors).toEqual([]);
  await page.close();
});

test("the side panel's Stop is red as Stop is everywhere, not the colour of the picture buttons", async () => {
  const page = await browser.newPage();
  await page.goto((await shell.url("panel")) + "panel.html");
  await page.getByText("Connecting to Zudoziv…").waitFor();
  const legs = { you: true, them: true };
  const snapshot = {
    v: 1, origin: "o", phase: "live", legStatus: legs, degradedLegs: { you: false, them: false, unattributed: false }, micMuted: false, dual: true,
    startedAt: new Date().toISOString(), name: "Weekly sync", eventId: null, interim: null, tail: [], notes: [], visuals: [], visualsTotal: 0,
    imagesOpen: true, screenshotsRead: true, seq: 1, sentAt: Date.now(),
  };
  shell.emit("panel:snapshot", snapshot, "panel");
  const stop = page.getByRole("button", { name: "Stop" });
  await stop.waitFor();
  const colours = await stop.evaluate((button) => {
    const probe = document.createElement("span");
    probe.className = "bg-destructive";
    document.body.append(probe);
    const background = (element: Element) => getComputedStyle(element).backgroundColor;
    const camera = [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("Take a photo"))!;
    return { stop: background(button), destructive: background(probe), camera: background(camera) };
  });
  expect(colours.stop).toBe(colours.destructive);
  expect(colours.stop).not.toBe(colours.camera);
  await page.close();
});

test("the main window shows the frame: sidebar, home, the two modules and the version", async () => {
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(await shell.url("main"));
  const nav = page.getByRole("navigation", { name: "Modules" });
  await expect(nav.getByRole("button").allTextContents()).resolves.toEqual(["Home", "Zudoziv", "Meetings"]);
  await expect(nav.getByText("v0.1.0").getAttribute("title")).resolves.toBe("Zemly 0.1.0");
  await expect(page.getByRole("heading", { name: "Home" }).isVisible()).resolves.toBe(true);
  await page.getByRole("button", { name: "Start meeting" }).click();
  await expect(page.getByRole("button", { name: "Upload a file" }).count()).resolves.toBe(1);
  expect(busy).toEqual([[]]);
  shell.emit("menu:quit", null); // nothing busy: the shell quits at once
  await until(() => quits === 1, "the quit", 10_000);
  expect(errors).toEqual([]);
  await page.close();
});

test("the release bundle holds no test fake", () => {
  const assets = join(distDir, "assets");
  for (const file of readdirSync(assets).filter((f) => f.endsWith(".js"))) {
    expect(readFileSync(join(assets, file), "utf8")).not.toContain("memory platform");
  }
});
