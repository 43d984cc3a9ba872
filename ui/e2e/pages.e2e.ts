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
    .handle("set_unsaved", () => null)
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
    v: 1, origin: "o", phase: "live", legStatus: legs, degradedLegs: { you: false, them: false, unattributed: false }, silent: { you: false, them: false }, micMuted: false, dual: true,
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

// The grain as first drawn: the noise at half its alpha, under an opacity of 0.025 and a multiply blend.
const GRAIN_AS_LAYERED =
  "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='200'><filter id='n'><feTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='2' stitchTiles='stitch'/>" +
  "<feColorMatrix values='0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0.5 0'/></filter><rect width='100%' height='100%' filter='url(#n)'/></svg>";

test("the paper grain is a bitmap tile drawn without an opacity or a blend pass, and looks as the layered noise did", async () => {
  const page = await browser.newPage();
  await page.goto(await shell.url("main"));
  await until(async () => (await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--grain"))).startsWith('url("blob:'), "the grain's bitmap", 10_000);
  const layer = await page.evaluate(() => {
    const style = getComputedStyle(document.body, "::after");
    return { position: style.position, zIndex: style.zIndex, pointerEvents: style.pointerEvents, opacity: style.opacity, blend: style.mixBlendMode, image: style.backgroundImage.slice(0, 10) };
  });
  expect(layer).toEqual({ position: "fixed", zIndex: "100", pointerEvents: "none", opacity: "1", blend: "normal", image: 'url("blob:' });
  // The tile laid over the page's background against the layered noise multiplied over it.
  const look = await page.evaluate(async (layered) => {
    const load = async (src: string) => {
      const image = new Image();
      image.src = src;
      await image.decode();
      return image;
    };
    const tile = await load(/url\("(.*)"\)/.exec(getComputedStyle(document.documentElement).getPropertyValue("--grain"))![1]);
    const noise = await load(`data:image/svg+xml,${encodeURIComponent(layered)}`);
    const paint = (draw: (context: CanvasRenderingContext2D) => void) => {
      const context = Object.assign(document.createElement("canvas"), { width: 200, height: 200 }).getContext("2d")!;
      context.fillStyle = "rgb(245, 242, 238)";
      context.fillRect(0, 0, 200, 200);
      draw(context);
      return context.getImageData(0, 0, 200, 200).data;
    };
    const before = paint((context) => {
      context.globalAlpha = 0.025;
      context.globalCompositeOperation = "multiply";
      context.drawImage(noise, 0, 0, 200, 200);
    });
    const after = paint((context) => context.drawImage(tile, 0, 0, 200, 200));
    let apart = 0;
    const darker = new Set<number>();
    for (let i = 0; i < after.length; i += 4) {
      for (let c = 0; c < 3; c++) apart = Math.max(apart, Math.abs(after[i + c] - before[i + c]));
      darker.add(245 - after[i]);
    }
    return { apart, darker: [...darker].sort((a, b) => a - b) };
  }, GRAIN_AS_LAYERED);
  expect(look.apart).toBeLessThanOrEqual(1);
  // A grain at all: pixels darkened by several different amounts, none by more than a few levels.
  expect(look.darker.length).toBeGreaterThanOrEqual(3);
  expect(look.darker[0]).toBeGreaterThanOrEqual(0);
  expect(look.darker.at(-1)).toBeLessThanOrEqual(4);
  await page.close();
});

test("the release bundle holds no test fake", () => {
  const assets = join(distDir, "assets");
  for (const file of readdirSync(assets).filter((f) => f.endsWith(".js"))) {
    expect(readFileSync(join(assets, file), "utf8")).not.toContain("memory platform");
  }
});
