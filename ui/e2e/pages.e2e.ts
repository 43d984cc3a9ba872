import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium, serveDist } from "./browser";

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  site = await serveDist();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

test.each(["index.html", "panel.html", "detect.html"])("%s renders in Chromium without script errors", async (path) => {
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(site.url + path);
  await expect(page.locator("h1").textContent()).resolves.toBe("Zemly");
  expect(errors).toEqual([]);
  await page.close();
});
