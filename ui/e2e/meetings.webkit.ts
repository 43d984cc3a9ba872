// The real application in WebKitGTK over six meeting folders: the meetings view through the
// application's own index client and index program, the settings dialog from the menu's Ctrl+, and
// the card window's page.
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, type App } from "./appSession";
import { writeFixtures } from "./meetingFixtures";
import type { Session } from "./webdriver";

let app: App;
let session: Session;

beforeAll(async () => {
  app = await startApp((documents) => writeFixtures(documents));
  session = app.session;
});

afterAll(async () => {
  await app?.stop();
});

/** Real keys from the X server to the active window (nothing has clicked the page before). */
function keys(...names: string[]): void {
  const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Zemly$"], { encoding: "utf8" }).trim().split("\n")[0];
  execFileSync("xdotool", ["windowactivate", "--sync", window]);
  execFileSync("xdotool", ["key", "--delay", "50", ...names]);
}

/** Waits until the settings dialog is open with its sections drawn; answers their headings. */
function settingsSections(): Promise<string[]> {
  return session.run<string[]>(`
    let dialog;
    while (!(dialog = document.querySelector('[role="dialog"][aria-labelledby="settings-title"]'))) await new Promise((r) => setTimeout(r, 50));
    const indexSwitch = () => [...dialog.querySelectorAll('[role="switch"]')].find((s) => s.textContent === "Index my meetings");
    while (!indexSwitch()) await new Promise((r) => setTimeout(r, 50));
    return [...dialog.querySelectorAll("h2, h3")].map((h) => h.textContent);
  `);
}

/** Whether the settings dialog is gone within ten seconds. */
function settingsCloses(): Promise<boolean> {
  return session.run<boolean>(`
    for (const deadline = Date.now() + 10000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
      if (!document.querySelector('[aria-labelledby="settings-title"]')) return true;
    }
    return false;
  `);
}

// First in the file, so the window is as launched: nothing has clicked the page or pressed Tab in it
// (either gives the web view the keyboard focus), and scripts run through WebDriver do not. Ctrl+, is
// the menu's own shortcut and works either way; Escape reaches the page only if it has the focus.
test("at launch the page takes the keys: Ctrl+, then Escape opens and closes Settings with no click or Tab first", async () => {
  keys("ctrl+comma");
  expect(await settingsSections()).toContain("Settings");
  keys("Escape");
  const closed = await settingsCloses();
  // A dialog the key left open would cover the window for the tests after this one.
  if (!closed) {
    await session.run(`[...document.querySelectorAll('[aria-labelledby="settings-title"] button')].find((b) => b.textContent === "Done").click();`);
  }
  expect(closed).toBe(true);
});

test("the meetings view lists the six folders and finds a word through the real index", async () => {
  const found = await session.run<{ titles: string[]; hit: string }>(`
    const wait = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 50)); return test(); };
    [...document.querySelectorAll('nav[aria-label="Modules"] button')].find((b) => b.textContent === "Meetings").click();
    const rows = () => document.querySelectorAll('ul[aria-label="Meeting list"] > li');
    await wait(() => rows().length === 6);
    const titles = [...rows()].map((li) => li.querySelector("button > span").textContent);
    const box = document.querySelector('input[type="search"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setValue.call(box, "flamingo");
    box.dispatchEvent(new Event("input", { bubbles: true }));
    const hits = await wait(() => document.querySelector('ul[aria-label="Hits"]'));
    return { titles, hit: hits.querySelector("mark").textContent };
  `);
  expect(found.titles).toEqual(["Roadmap", "Retro", "Customer call", "Hiring plan", "Design sync", "Budget review"]);
  expect(found.hit).toBe("flamingo");
});

test("Ctrl+, opens the settings dialog, which takes the keys: Tab stays inside it and Escape closes it", async () => {
  keys("ctrl+comma");
  expect(await settingsSections()).toEqual(expect.arrayContaining(["Settings", "Account", "Search index"]));
  const focusInside = () => session.run<boolean>(`return !!document.activeElement?.closest('[role="dialog"][aria-labelledby="settings-title"]');`);
  expect(await focusInside()).toBe(true);
  // More presses than the dialog has controls: the focus goes round inside it.
  keys(...Array<string>(30).fill("Tab"));
  expect(await focusInside()).toBe(true);
  keys("Escape");
  expect(await settingsCloses()).toBe(true);
});

test("emoji are drawn in colour, not as empty boxes", async () => {
  const coloured = await session.run<number>(`
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 48;
    const context = canvas.getContext("2d");
    context.font = "32px " + getComputedStyle(document.body).fontFamily;
    context.fillText("\u{1F680}", 4, 38);
    const pixels = context.getImageData(0, 0, 48, 48).data;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 0 && Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) - Math.min(pixels[i], pixels[i + 1], pixels[i + 2]) > 40) count++;
    return count;
  `);
  expect(coloured).toBeGreaterThan(50);
});

test("the card window shows the card's page", async () => {
  let title: string | undefined;
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    const page = await session.run<{ path: string; title: string; root: boolean }>(`return { path: location.pathname, title: document.title, root: !!document.getElementById("root") };`);
    if (page.path === "/detect.html" && page.root) title = page.title;
  }
  expect(title).toBe("Zemly — meeting detected");
});
