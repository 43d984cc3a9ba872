// The real application opening a folder with the desktop's openers replaced by stand-ins on PATH
// (each notes what it was given and exits with the status its file holds): the application tries
// `gio open`, then `xdg-open`, and says where the folder is when neither could open it.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, type App } from "./appSession";
import { until } from "./wait";

const bin = mkdtempSync(join(tmpdir(), "zemly-openers-"));
const log = join(bin, "opened");
let app: App;

/** Puts a stand-in on PATH that exits with `status` after `seconds`, or takes it away (null). */
function opener(name: string, status: number | null, seconds = 0): void {
  const file = join(bin, name);
  if (status === null) return rmSync(file, { force: true });
  writeFileSync(file, `#!/bin/sh\necho "${name} $*" >> "${log}"\nsleep ${seconds}\nexit ${status}\n`);
  chmodSync(file, 0o755);
}

const opened = () => (existsSync(log) ? readFileSync(log, "utf8") : "");

async function clickOpenMeetingsFolder(): Promise<void> {
  rmSync(log, { force: true });
  await app.session.run(`
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Open meetings folder");
    if (!button) throw new Error("no Open meetings folder button on Home");
    button.click();
  `);
}

const alertText = () => app.session.run<string | null>(`return document.querySelector('section[aria-label="Meetings"] [role="alert"]')?.textContent ?? null;`);

beforeAll(async () => {
  app = await startApp(() => undefined, { PATH: `${bin}:${process.env.PATH}` });
});

afterAll(async () => {
  await app?.stop();
  rmSync(bin, { recursive: true, force: true });
});

test("Home's Open meetings folder falls back from one opener to the other, and says so when neither can open it", async () => {
  const folder = join(app.home, "Documents", "Zemly", "events");
  // A bare X session: gio reaches the file manager, xdg-open finds none.
  opener("gio", 0);
  opener("xdg-open", 3);
  await clickOpenMeetingsFolder();
  await until(() => opened() !== "", "an opener");
  expect(opened()).toBe(`gio open ${folder}\n`);
  expect(await alertText()).toBeNull();

  // No gio at all: xdg-open opens it.
  opener("gio", null);
  opener("xdg-open", 0);
  await clickOpenMeetingsFolder();
  await until(() => opened() !== "", "an opener");
  expect(opened()).toBe(`xdg-open ${folder}\n`);

  // Both fail: the card says so, with the folder to open by hand.
  opener("gio", 4);
  opener("xdg-open", 3);
  await clickOpenMeetingsFolder();
  await until(async () => (await alertText()) !== null, "the card to say the folder could not be opened");
  expect(opened()).toBe(`gio open ${folder}\nxdg-open ${folder}\n`);
  expect(await alertText()).toBe(`No program on this computer could open it. Open it yourself:${folder}`);
});

test("openers that fail only after more than two seconds are a failure all the same", async () => {
  const folder = join(app.home, "Documents", "Zemly", "events");
  opener("gio", 4, 3);
  opener("xdg-open", 3, 3);
  await clickOpenMeetingsFolder();
  await until(async () => (await alertText()) !== null, "the card to say the folder could not be opened", 30_000);
  expect(opened()).toBe(`gio open ${folder}\nxdg-open ${folder}\n`);
  expect(await alertText()).toBe(`No program on this computer could open it. Open it yourself:${folder}`);
});
