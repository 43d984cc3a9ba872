// The bridge contract in Chromium against the loopback shell; the real shell runs the same checks
// in its WebKitGTK suite (webshell/tests/shell_test.cpp).
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { installProbeCommands } from "./probeCommands";
import { ShellServer } from "./shellServer";

const probeDir = resolve(import.meta.dirname, "..", "..", "webshell", "probe");
let pages: string;
let shell: ShellServer;
let browser: Browser;

beforeAll(async () => {
  pages = mkdtempSync(join(tmpdir(), "zemly-probe-pages-"));
  const tsc = resolve(import.meta.dirname, "..", "node_modules", ".bin", "tsc");
  execFileSync(tsc, ["-p", join(probeDir, "tsconfig.json"), "--outDir", pages]);
  copyFileSync(join(probeDir, "pages", "probe.html"), join(pages, "probe.html"));
  shell = await ShellServer.start({ root: pages });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
  rmSync(pages, { recursive: true, force: true });
});

test("the loopback shell keeps the bridge's contract", async () => {
  const lines: string[] = [];
  let finished: (line: string) => void = () => {};
  const closing = new Promise<string>((done) => (finished = done));
  installProbeCommands(shell, (line) => {
    lines.push(line);
    if (/^\d+ passed, \d+ failed$/.test(line)) finished(line);
  });
  const page = await browser.newPage();
  await page.goto(`${await shell.url("main")}probe.html#bridge`);
  const summary = await closing;
  expect(lines.filter((l) => l.startsWith("not ok"))).toEqual([]);
  expect(summary).toMatch(/^11 passed, 0 failed$/);
  await page.close();
});
