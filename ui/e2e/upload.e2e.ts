// Upload a file in Chromium: the built main window against the loopback shell, whose HTTP extension
// reaches the fake transcription gateway on loopback. A recording is filed as a meeting folder,
// transcribed by the gateway and handed to storage sync; a job cut off by a reload is interrupted.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";
import { startFakeGateway, type FakeGateway, type GatewayScript } from "../../testing/fakes/gateway/gateway.mjs";
import { launchChromium } from "./browser";
import { ShellServer } from "./shellServer";

let shell: ShellServer;
let browser: Browser;
let page: Page;
let gateway: FakeGateway | undefined;
const synced: string[] = [];
const bodies = new Map<string, Uint8Array>();
const events = () => join(shell.documents, "Zemly", "events");
const TOKEN = "t0k-upload";

beforeAll(async () => {
  shell = await ShellServer.start();
  shell
    .handle("set_busy", () => null)
    .handle("set_unsaved", () => null)
    .handle("ai_status_get", () => ({ ready: true, reason: null, account: false }))
    .handle("calendar_linked_event", () => null)
    .handle("storage_sync_status", () => ({ configured: true, signedIn: true, latched: null }))
    .handle("storage_sync_sweep", () => ({ status: "synced", uploaded: 0, failed: 0, code: null }))
    .handle("storage_sync_folder", ({ args }) => {
      synced.push(String(args.folder));
      return { status: "synced", uploaded: 3, failed: 0, code: null };
    })
    // The shell's HTTP extension, as far as the page uses it: plain HTTP to loopback only.
    .handle("http|fetch", async ({ args, body }) => {
      const url = new URL(String(args.url));
      if (url.hostname !== "127.0.0.1") throw new Error(`http: ${url.hostname} is not allowed`);
      const method = String(args.method);
      const answer = await fetch(url, { method, headers: Object.fromEntries(args.headers as [string, string][]), body: method === "GET" ? undefined : new Uint8Array(body) });
      bodies.set(String(args.rid), new Uint8Array(await answer.arrayBuffer()));
      return { status: answer.status, url: answer.url, headers: [...answer.headers] };
    })
    .handle("http|fetch_read_body", ({ args }) => bodies.get(String(args.rid)) ?? new Uint8Array())
    .handle("http|fetch_cancel", () => null);
  browser = await launchChromium();
});

afterEach(async () => {
  await page?.close();
  await gateway?.close();
});

afterAll(async () => {
  await browser?.close();
  await shell?.close();
});

async function openUpload(script: GatewayScript): Promise<void> {
  gateway = await startFakeGateway(script);
  page = await browser.newPage();
  await page.goto(await shell.url("main"));
  await page.getByRole("navigation", { name: "Modules" }).getByRole("button", { name: "Zudoziv" }).click();
  await page.getByRole("button", { name: "Upload a file" }).click();
}

async function configure(address = gateway!.url): Promise<void> {
  await page.getByRole("button", { name: "Settings Ctrl+," }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.getByLabel("Gateway").fill(address);
  await settings.getByLabel("Token").fill(TOKEN);
  await page.keyboard.press("Escape");
}

// An M4A file's first bytes, then filler.
const m4a = Buffer.concat([Buffer.from([0, 0, 0, 0x20]), Buffer.from("ftypM4A "), Buffer.alloc(100_001 - 12, 7)]);
const recording = { name: "Board call.M4A", mimeType: "audio/mp4", buffer: m4a };

test("a recording is filed, sent, transcribed and handed to storage sync", async () => {
  await openUpload({ token: TOKEN, transcript: "[00:00:01] Hello board.\n" });
  await page.getByTestId("upload-picker").setInputFiles(recording);
  await expect.poll(() => page.getByLabel("Title").inputValue()).toBe("Board call");
  const transcribe = page.getByRole("button", { name: "Transcribe" });
  expect(await transcribe.isDisabled()).toBe(true);
  expect(await transcribe.locator("..").getAttribute("title")).toBe("Set the server and token in Settings first");
  await configure();
  await page.getByLabel("Participants").fill("Ann, Bo");
  await transcribe.click();

  await expect.poll(() => page.getByTestId("job-line").allTextContents(), { timeout: 30_000 }).toEqual(["done"]);
  const [folder] = readdirSync(events());
  expect(folder).toMatch(/^board-call_\d{4}-\d\d-\d\d_\d{6}$/);
  expect(readdirSync(join(events(), folder)).sort()).toEqual(["audio_source.m4a", "meeting.json", "transcript.txt"]);
  expect(readFileSync(join(events(), folder, "audio_source.m4a")).length).toBe(100_001);
  expect(JSON.parse(readFileSync(join(events(), folder, "meeting.json"), "utf8"))).toMatchObject({ name: "Board call", participants: "Ann, Bo", source: "file-upload", recordedBy: "zemly-kest" });
  expect(readFileSync(join(events(), folder, "transcript.txt"), "utf8")).toBe("[00:00:01] Hello board.\n");
  await expect.poll(() => synced).toEqual([folder]);

  // What the gateway saw: the bearer token on its own requests, none on the signed upload.
  const seen = gateway!.requests.map((r) => [r.endpoint, r.authorization]);
  expect(seen.slice(0, 3)).toEqual([
    ["create", `Bearer ${TOKEN}`],
    ["put", null],
    ["start", `Bearer ${TOKEN}`],
  ]);
  expect(seen.slice(3).every(([, auth]) => auth === `Bearer ${TOKEN}`)).toBe(true);
  expect(JSON.parse(gateway!.requests[0].body)).toEqual({ filename: "Board call.M4A", targetLanguages: [], sourceLang: "auto" });
  expect(gateway!.uploads()).toEqual([{ length: 100_001, type: "audio/mp4" }]);
  expect(await page.getByLabel("Title").inputValue()).toBe(""); // the form is cleared after a submit
});

test("a reload while the file is being sent leaves the job interrupted", async () => {
  await openUpload({ token: TOKEN, transcript: "x", fail: { put: { 1: { hang: true } } } });
  await configure();
  await page.getByTestId("upload-picker").setInputFiles({ ...recording, name: "Hang.m4a" });
  await page.getByRole("button", { name: "Transcribe" }).click();
  await expect.poll(() => gateway!.requests.some((r) => r.endpoint === "put")).toBe(true);
  expect(await page.getByTestId("job-line").first().textContent()).toBe("uploading");
  await page.reload();
  await page.getByRole("navigation", { name: "Modules" }).getByRole("button", { name: "Zudoziv" }).click();
  await page.getByRole("button", { name: "Upload a file" }).click();
  expect(await page.getByTestId("job-line").first().textContent()).toBe("Zemly closed before the upload finished — start it again");
  expect(existsSync(join(events()))).toBe(true);
});

test("a PDF is not taken as audio; an address without https:// fails with its reason, and the failed row can be removed", async () => {
  await openUpload({ token: TOKEN, transcript: "x" });
  // The small-capital footer is written in capitals of the small text's size, not in the font's
  // synthesised small capitals of about 8 px.
  const footer = await page.getByText("not filed yet — choose an audio file").evaluate((label) => {
    const style = getComputedStyle(label);
    return { caps: style.fontVariantCaps, transform: style.textTransform, size: style.fontSize };
  });
  expect(footer).toEqual({ caps: "normal", transform: "uppercase", size: "12px" });
  await configure("gateway.example");
  await page.getByTestId("upload-picker").setInputFiles({ name: "Board call.mp3", mimeType: "audio/mpeg", buffer: Buffer.from("%PDF-1.7\n%âãÏÓ\n") });
  await expect.poll(() => page.getByRole("alert").allTextContents()).toContain("Board call.mp3 is not an audio file. Choose a recording such as MP3, M4A or WAV.");
  expect(await page.getByRole("button", { name: "Transcribe" }).isDisabled()).toBe(true);
  await page.getByTestId("upload-picker").setInputFiles({ ...recording, name: "Schemeless.m4a" });
  await page.getByRole("button", { name: "Transcribe" }).click();
  const row = page.getByRole("listitem").filter({ hasText: "Schemeless.m4a" });
  await expect.poll(() => row.getByTestId("job-line").textContent()).toBe('failed — the server address "gateway.example" is not a full address starting with https://');
  expect(gateway!.requests).toEqual([]);
  // The name stays readable beside its long failure text: the row says which upload failed.
  const width = (label: HTMLElement) => ({ shown: label.clientWidth, needed: label.scrollWidth });
  const name = await row.getByText("Schemeless.m4a", { exact: true }).evaluate(width);
  expect(name.shown).toBeGreaterThanOrEqual(name.needed);
  const line = await row.getByTestId("job-line").evaluate(width);
  expect(line.shown).toBeGreaterThanOrEqual(line.needed);
  await row.getByRole("button", { name: "Remove Schemeless.m4a from the list" }).click();
  await expect.poll(() => row.count()).toBe(0);
});

test("long file names stay inside the window beside their whole failure text, each told apart by its tooltip", async () => {
  await openUpload({ token: TOKEN, transcript: "x" });
  await configure("gateway.example");
  const start = "Quarterly planning review with the regional sales and marketing teams ";
  const names = [`${start}first half.m4a`, `${start}second half.m4a`];
  expect(names.map((name) => name.length)).toEqual([84, 85]);
  for (const name of names) {
    await page.getByTestId("upload-picker").setInputFiles({ ...recording, name });
    await page.getByRole("button", { name: "Transcribe" }).click();
    await expect.poll(() => page.getByRole("listitem").filter({ hasText: name }).getByTestId("job-line").textContent()).toMatch(/^failed — /);
  }
  for (const width of [1180, 960]) {
    await page.setViewportSize({ width, height: 800 });
    const layout = await page.getByRole("region", { name: "Files" }).evaluate((card) => {
      const fits = (element: Element) => element.clientWidth >= element.scrollWidth;
      const around: Element[] = [];
      for (let outer = card.parentElement; outer; outer = outer.parentElement) around.push(outer);
      return {
        scrollsSideways: around.some((outer) => !fits(outer)),
        cardRight: Math.round(card.getBoundingClientRect().right),
        lines: [...card.querySelectorAll("[data-testid=job-line]")].map(fits),
        tooltips: [...card.querySelectorAll("li")].map((row) => row.querySelector("span")?.title),
        // Each name's end piece begins where the names differ, and that beginning is in view (a
        // narrow cell may cut the piece's own end): the names read apart there.
        ends: [...card.querySelectorAll("li")].map((row) => {
          const name = row.querySelector("span")!.getBoundingClientRect();
          const end = row.querySelector("span")!.lastElementChild ?? row.querySelector("span")!;
          const left = end.getBoundingClientRect().left;
          return left >= name.left - 0.5 && left + 40 <= name.right ? end.textContent : null;
        }),
      };
    });
    expect(layout.scrollsSideways, `${width} px`).toBe(false);
    expect(layout.cardRight, `${width} px`).toBeLessThanOrEqual(width);
    expect(layout.lines, `${width} px`).toEqual([true, true]);
    expect(layout.tooltips.sort(), `${width} px`).toEqual(names);
    expect(layout.ends.map((end) => names.filter((name) => end && name.endsWith(end) && end.includes("half.m4a"))).sort(), `${width} px`).toEqual(names.map((name) => [name]));
  }
});
