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

test("Ctrl+, opens the settings dialog with the search index section", async () => {
  const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Zemly$"], { encoding: "utf8" }).trim().split("\n")[0];
  execFileSync("xdotool", ["windowactivate", "--sync", window]);
  execFileSync("xdotool", ["key", "ctrl+comma"]);
  const sections = await session.run<string[]>(`
    let dialog;
    while (!(dialog = document.querySelector('[role="dialog"][aria-labelledby="settings-title"]'))) await new Promise((r) => setTimeout(r, 50));
    const indexSwitch = () => [...dialog.querySelectorAll('[role="switch"]')].find((s) => s.textContent === "Index my meetings");
    while (!indexSwitch()) await new Promise((r) => setTimeout(r, 50));
    return [...dialog.querySelectorAll("h2, h3")].map((h) => h.textContent);
  `);
  expect(sections).toEqual(expect.arrayContaining(["Settings", "Account", "Search index"]));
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
