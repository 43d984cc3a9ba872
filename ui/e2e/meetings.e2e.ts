// The meetings module in Chromium over the real index program and six meeting folders.
import { appendFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { IndexProgram } from "./indexProgram";
import { FIXTURE_MEETINGS, writeFixtures } from "./meetingFixtures";
import { ShellServer } from "./shellServer";

let browser: Browser;
let shell: ShellServer;
let program: IndexProgram;
let indexFolder: string;
let page: Page;
const errors: string[] = [];

beforeAll(async () => {
  shell = await ShellServer.start();
  shell.handle("set_busy", () => null);
  shell.handle("set_unsaved", () => null);
  writeFixtures(shell.documents);
  indexFolder = mkdtempSync(join(tmpdir(), "zemly-index-"));
  program = new IndexProgram(shell, indexFolder);
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(await shell.url("main"));
  await page.getByRole("navigation", { name: "Modules" }).getByRole("button", { name: "Meetings" }).click();
});

afterAll(async () => {
  await browser?.close();
  program?.stop();
  await shell?.close();
  if (indexFolder) rmSync(indexFolder, { recursive: true, force: true });
});

const searches = () => program.asked.filter((a) => a.method === "search");
const list = () => page.getByRole("list", { name: "Meeting list" });
// The view scans at each window focus (never two at once): focus it until the condition holds.
const scanUntil = (condition: () => Promise<boolean>) =>
  expect.poll(async () => (await condition()) || (await page.evaluate(() => void window.dispatchEvent(new Event("focus"))), false), { timeout: 20_000 }).toBe(true);

test("the list shows the six meetings, newest first, with their details", async () => {
  await expect.poll(() => list().getByRole("button").count(), { timeout: 20_000 }).toBe(6);
  const titles = await list().locator("button > span:first-child").allTextContents();
  expect(titles).toEqual([...FIXTURE_MEETINGS].reverse().map((m) => m.name));
  await expect(list().getByRole("button", { name: /Budget review/ }).textContent()).resolves.toContain("45 min · Ann Berg, Ola Dahl");
  await expect(page.getByText("6 meetings in the search index").isVisible()).resolves.toBe(true);
});

test("a meeting not yet in storage says which files and why, and stops saying it once a sweep stores them", async () => {
  const pending = [
    { file: "Retro 2026-03-13 13-00/transcript.txt", reason: "storage did not answer" },
    { file: "Retro 2026-03-13 13-00/summary_en.txt", reason: "storage did not answer" },
    { file: "Retro 2026-03-13 13-00/photo_01.png", reason: "cannot be read (Permission denied)" },
  ];
  let sweepAnswer: object = { status: "partial", uploaded: 0, failed: 3, code: null, pending };
  shell.handle("storage_sync_status", () => ({ configured: true, signedIn: true, latched: null, account: "acct", container: "meetings" }));
  shell.handle("storage_sync_sweep", () => sweepAnswer);
  const retro = () => list().getByRole("button", { name: /Retro/ }).textContent();
  // The network coming back sweeps the pending meetings again.
  await page.evaluate(() => void window.dispatchEvent(new Event("online")));
  await expect.poll(retro).toContain("Not in storage yet: 3 files pending: storage did not answer; cannot be read (Permission denied)");
  await expect(list().getByRole("button", { name: /Budget review/ }).textContent()).resolves.not.toContain("Not in storage yet");

  sweepAnswer = { status: "synced", uploaded: 3, failed: 0, code: null, pending: [] };
  await page.evaluate(() => void window.dispatchEvent(new Event("online")));
  await expect.poll(retro).not.toContain("Not in storage yet");
});

test("typing sends one search after the last key, and a hit opens the page at its line", async () => {
  const before = searches().length;
  // Eight keystrokes in one go (the 250 ms settling itself is timed in the unit tests).
  await page.getByRole("searchbox", { name: "Search meetings" }).evaluate((box: HTMLInputElement) => {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    for (let n = 1; n <= "flamingo".length; n++) {
      setValue.call(box, "flamingo".slice(0, n));
      box.dispatchEvent(new Event("input", { bubbles: true }));
    }
  });
  const hits = page.getByRole("list", { name: "Hits" });
  await expect.poll(() => hits.count()).toBe(1);
  expect(searches().slice(before)).toEqual([{ method: "search", params: { q: "flamingo" } }]);
  // The index keeps passages of several lines: this one runs from line 37 to 47.
  const passage = hits.getByRole("button", { name: /Transcript, 10:36:00, lines 37–47/ });
  await expect(passage.locator("mark").textContent()).resolves.toBe("flamingo");
  await passage.click();
  const lit = page.locator("[data-lit]");
  await expect.poll(() => lit.count()).toBe(11);
  await expect(lit.nth(3).textContent()).resolves.toContain("the flamingo budget");
  const first = page.locator('[data-line="37"]');
  await expect(first.isVisible()).resolves.toBe(true);
  const box = (await first.boundingBox())!;
  expect(box.y).toBeGreaterThan(200); // scrolled to the middle, below the header
  await page.getByRole("button", { name: "Back" }).click();
});

test("a file edited since the search shows the changed notice instead of a highlight", async () => {
  appendFileSync(join(shell.documents, "Zemly", "events", FIXTURE_MEETINGS[0].folder, "transcript.txt"), "[10:59:30] YOU: one more line\n");
  // A scan the view has not heard of: its search result still names the file as it was.
  program.quiet = true;
  await program.request("scan");
  program.quiet = false;
  await page.getByRole("list", { name: "Hits" }).getByRole("button", { name: /lines 37–47/ }).click();
  await expect.poll(() => page.getByText("This file changed since the search").count()).toBe(1);
  await expect(page.locator("[data-lit]").count()).resolves.toBe(0);
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("searchbox", { name: "Search meetings" }).fill("");
  await expect.poll(() => list().getByRole("button").count()).toBe(6);
});

test("a picture's preview opens the viewer at full size, and Escape closes it", async () => {
  await list().getByRole("button", { name: /Design sync/ }).click();
  const open = page.getByRole("button", { name: "Show photo_01.png at full size" });
  await open.waitFor({ timeout: 20_000 });
  // The preview is a downscaled JPEG of the 800 × 600 picture.
  const thumb = await open.locator("img").evaluate(async (img: HTMLImageElement) => {
    const blob = await (await fetch(img.src)).blob();
    return { type: blob.type, width: img.naturalWidth, height: img.naturalHeight };
  });
  expect(thumb).toEqual({ type: "image/jpeg", width: 299, height: 224 });
  await open.click();
  const viewer = page.getByRole("dialog", { name: "photo_01.png" });
  await expect(viewer.isVisible()).resolves.toBe(true);
  await expect.poll(() => viewer.locator("img").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(800);
  await page.keyboard.press("Escape");
  await expect(viewer.count()).resolves.toBe(0);
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Show photo_01.png at full size");
  await page.getByRole("button", { name: "Back" }).click();
});

const searchFor = (text: string) => page.getByRole("searchbox", { name: "Search meetings" }).fill(text);
/** How far the view's content reaches past its width (0 when nothing runs off it). */
const overflow = () => page.evaluate(() => Math.max(document.documentElement.scrollWidth - innerWidth, ...[...document.querySelectorAll("main")].map((m) => m.scrollWidth - m.clientWidth)));

test("a summary saved without a line end is found by search and shows on its page", async () => {
  await searchFor("weekly");
  const hit = page.getByRole("list", { name: "Hits" }).getByRole("button", { name: /Summary · English/ });
  await expect.poll(() => hit.count()).toBe(1);
  await hit.click();
  const summary = page.getByRole("region", { name: "Summary · English" });
  await expect.poll(() => summary.locator("[data-line]").allTextContents()).toEqual(["The customer is happy with the export.", "They want it weekly."]);
  await page.getByRole("button", { name: "Back" }).click();
  await searchFor("");
  await expect.poll(() => list().getByRole("button").count()).toBe(6);
});

test.each([
  ["more than 16 words", "we agreed to move the budget review to the first monday of every month from now on please", "This search is too long. Use at most 16 words."],
  ["more than 16 KB in 15 words", Array.from({ length: 15 }, (_, i) => String.fromCharCode(97 + i).repeat(1_100)).join(" "), "This search is too long. Use at most 16 KB of text."],
])("a search of %s says which limit it passed", async (_, text, says) => {
  await searchFor(text);
  await expect.poll(() => page.getByRole("status").allTextContents()).toContain(says);
  await expect(page.getByText("could not read the search index").count()).resolves.toBe(0);
  await searchFor("");
  await expect.poll(() => list().getByRole("button").count()).toBe(6);
});

test("a filter that matches nothing says so, not that there are no meetings", async () => {
  const person = page.getByRole("group", { name: "Filters" }).getByRole("textbox", { name: "Person" });
  await person.fill("Nobody");
  await expect.poll(() => page.getByText("No meeting matches the filters.").count()).toBe(1);
  await expect(page.getByText("No meetings yet").count()).resolves.toBe(0);
  await person.fill("");
  await expect.poll(() => list().getByRole("button").count()).toBe(6);
});

test("Back keeps the list where it was and focuses the row that was opened", async () => {
  await page.setViewportSize({ width: 1200, height: 420 });
  const main = page.locator("main");
  const scrollTop = await main.evaluate((m) => (m.scrollTop = m.scrollHeight - m.clientHeight));
  expect(scrollTop).toBeGreaterThan(100);
  await list().getByRole("button", { name: /Budget review/ }).click();
  await page.getByRole("article", { name: "Budget review" }).waitFor();
  await page.getByRole("button", { name: "Back" }).click();
  await expect.poll(() => page.evaluate(() => document.activeElement?.textContent ?? "")).toMatch(/^Budget review/);
  await expect(main.evaluate((m) => m.scrollTop)).resolves.toBe(scrollTop);
  await page.setViewportSize({ width: 1200, height: 800 });
});

test.each([
  ["a long link in the notes", "example", /Notes, 13:12:00/, "https://example.com/qqq"],
  ["a long word in the transcript", "longest", /Transcript, 13:05:00/, "the longest word www"],
])("%s runs off neither its search hit nor its page", async (_, words, hitName, shown) => {
  await searchFor(words);
  const hit = page.getByRole("list", { name: "Hits" }).getByRole("button", { name: hitName });
  await expect.poll(() => hit.count()).toBe(1);
  await expect(overflow()).resolves.toBeLessThanOrEqual(0);
  await hit.click();
  await expect.poll(() => page.locator('[data-lit]').textContent()).toContain(shown);
  await expect(overflow()).resolves.toBeLessThanOrEqual(0);
  await page.getByRole("button", { name: "Back" }).click();
  await searchFor("");
});

test("a transcript's header shows as the page's details, not as lines of the transcript", async () => {
  await list().getByRole("button", { name: /Hiring plan/ }).click();
  const transcript = page.getByRole("region", { name: "Transcript" });
  await expect.poll(() => transcript.locator("[data-line]").allTextContents()).toEqual(["[09:30:00] YOU: two engineers this spring"]);
  await expect(page.getByRole("article", { name: "Hiring plan" }).locator("header").textContent()).resolves.toContain("Topic: Spring hiring");
  await expect(page.getByText("# Meeting").count()).resolves.toBe(0);
  await page.getByRole("button", { name: "Back" }).click();
});

test("an empty date filter is drawn faint, a set one is not", async () => {
  const from = page.getByRole("group", { name: "Filters" }).getByLabel("From", { exact: true });
  const colour = () => from.evaluate((input) => getComputedStyle(input).color);
  const empty = await colour();
  await from.fill("2026-03-01");
  await expect.poll(colour).not.toBe(empty);
  await from.fill("");
  await expect.poll(() => list().getByRole("button").count()).toBe(6);
});

test("an open meeting page follows its folder: a hand edit and a removed file show at the next scan; a removed folder is said to be gone", async () => {
  const meeting = { folder: "Short lived 2026-03-09 09-00", name: "Short lived", startedAt: "2026-03-09T09:00:00.000Z", durationSeconds: 60, files: { "transcript.txt": "[09:00:00] YOU: before the edit\n", "notes.txt": "[09:00:10] Bring the slides\n" } };
  const folder = join(shell.documents, "Zemly", "events", meeting.folder);
  writeFixtures(shell.documents, [meeting]);
  await scanUntil(async () => (await list().getByRole("button").count()) === 7);
  await list().getByRole("button", { name: /Short lived/ }).click();
  const article = page.getByRole("article", { name: "Short lived" });
  const lines = (region: string) => article.getByRole("region", { name: region }).locator("[data-line]").allTextContents();
  await expect.poll(() => lines("Notes")).toEqual(["[09:00:10] Bring the slides"]);

  writeFileSync(join(folder, "transcript.txt"), "[09:00:00] YOU: after the edit\n");
  rmSync(join(folder, "notes.txt"));
  await scanUntil(async () => JSON.stringify(await lines("Transcript")) === JSON.stringify(["[09:00:00] YOU: after the edit"]));
  await expect.poll(() => article.getByRole("region", { name: "Notes" }).count()).toBe(0);

  // Open folder finds the folder gone before any scan does (a scan still in flight, or the view's
  // timed one, would take the page away first).
  const releaseScans = await program.holdScans();
  rmSync(folder, { recursive: true });
  await article.getByRole("button", { name: "Open folder" }).click();
  await article.getByRole("alert").getByText("This meeting's folder is gone.").waitFor();
  await expect(page.getByText("No program on this computer could open it", { exact: false }).count()).resolves.toBe(0);
  releaseScans();
  await scanUntil(async () => (await article.count()) === 0);
  await page.getByRole("alert").getByText("This meeting's folder is gone.").waitFor();
  await page.getByRole("button", { name: "Back" }).click();
  await expect.poll(() => list().getByRole("button").count()).toBe(6);
});

test("a UTF-16 notes file is counted as not indexed, and the footer says why", async () => {
  const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("[11:00:00] Call the printer people\n", "utf16le")]);
  const meeting = { folder: "Wide notes 2026-03-10 11-00", name: "Wide notes", startedAt: "2026-03-10T11:00:00.000Z", durationSeconds: 60, files: { "notes.txt": utf16 } };
  writeFixtures(shell.documents, [meeting]);
  const summary = page.getByText("1 meeting folder or file could not be indexed", { exact: true });
  await scanUntil(async () => (await summary.count()) === 1);
  await summary.click();
  await expect
    .poll(() => page.locator("details", { has: summary }).getByRole("listitem").allTextContents())
    .toEqual(["Wide notes 2026-03-10 11-00: notes.txt is not UTF-8 text (it may be UTF-16): its words cannot be searched"]);
});

test("no script errors", () => {
  expect(errors).toEqual([]);
});
