// The settings dialog, the sidebar's update notice and the meeting-detected card in Chromium, with
// the real index program, a sign-in through the fake identity provider and scripted native commands
// for setup import and updates.
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchChromium } from "./browser";
import { FakeServices } from "./fakeServices";
import { IndexProgram } from "./indexProgram";
import { writeFixtures } from "./meetingFixtures";
import { CommandError, ShellServer } from "./shellServer";

let browser: Browser;
let shell: ShellServer;
let program: IndexProgram;
let indexFolder: string;
let page: Page;
let fakes: FakeServices;
const errors: string[] = [];

const signedOut = { status: "signedOut", configured: true, direct: true, provider: "google", setup: { state: "ready", destination: { vendor: "google", project: "acme-ai", region: "eu", domain: "acme.example" } } };
let login: Record<string, unknown> = signedOut;

/**
 * The native browser sign-in as the scripted side plays it against the fake identity provider: the
 * browser's authorization request redirected to a loopback listener with the code, the code
 * exchanged with its PKCE verifier, and the name and address the ID token carries.
 */
async function signInThroughProvider(): Promise<{ name: string; email: string }> {
  const verifier = randomBytes(32).toString("base64url");
  const listener = createServer();
  const code = new Promise<string>((got) =>
    listener.on("connection", (socket) =>
      socket.once("data", (request) => {
        socket.end("HTTP/1.1 200 OK\r\ncontent-length: 9\r\nconnection: close\r\n\r\nSigned in");
        got(new URL(request.toString().split(" ")[1], "http://127.0.0.1").searchParams.get("code") ?? "");
      }),
    ),
  );
  await new Promise<void>((ready) => listener.listen(0, "127.0.0.1", ready));
  const redirect = `http://127.0.0.1:${(listener.address() as AddressInfo).port}`;
  try {
    const authorize = new URL("/o/oauth2/v2/auth", fakes.identityOrigin);
    authorize.search = new URLSearchParams({
      client_id: "gid",
      redirect_uri: redirect,
      response_type: "code",
      scope: "openid email profile",
      state: randomBytes(8).toString("hex"),
      code_challenge: createHash("sha256").update(verifier).digest("base64url"),
      code_challenge_method: "S256",
    }).toString();
    await fetch(authorize); // the browser follows the provider's redirect to the listener
    const form = { grant_type: "authorization_code", code: await code, redirect_uri: redirect, code_verifier: verifier, client_id: "gid" };
    const answer = await fetch(new URL("/token", fakes.identityOrigin), { method: "POST", body: new URLSearchParams(form) });
    if (!answer.ok) throw new Error(`the token exchange answered ${answer.status}: ${await answer.text()}`);
    const { id_token: idToken } = (await answer.json()) as { id_token: string };
    return JSON.parse(Buffer.from(idToken.split(".")[1], "base64url").toString("utf8"));
  } finally {
    listener.close();
  }
}

beforeAll(async () => {
  fakes = await FakeServices.start();
  await fakes.setClaims({ sub: "1", iss: "https://accounts.google.com", aud: "gid", email: "ann@acme.example", email_verified: true, hd: "acme.example", name: "Ann Berg" });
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
      void signInThroughProvider().then(
        ({ name, email }) => shell.emit("login:status", (login = { ...signedOut, status: "signedIn", name, email }), "main"),
        (error: unknown) => shell.emit("login:status", (login = { ...signedOut, lastError: String(error) }), "main"),
      );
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
  await fakes?.stop();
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
  // The view behind the modal dialog is hidden from assistive technology until the dialog closes.
  await expect.poll(() => page.getByRole("heading", { name: "Indexing is off", includeHidden: true }).count()).toBe(1);
  await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("false");
  await toggle.click();
  await page.keyboard.press("Escape");
  await expect.poll(() => meetingRows().count(), { timeout: 20_000 }).toBe(6);
});

test("the settings dialog takes the focus and keeps Tab inside it, as the other dialogs do", async () => {
  shell.emit("menu:settings", null, "main");
  await settings().waitFor();
  const inside = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
  await expect.poll(inside).toBe(true);
  for (let n = 0; n < 30; n++) await page.keyboard.press("Tab");
  await expect(inside()).resolves.toBe(true);
  await page.keyboard.press("Escape");
  await expect.poll(() => settings().count()).toBe(0);
});

test("importing only ai.json shows the native refusal under the button", async () => {
  shell.emit("login:status", (login = { ...signedOut, setup: { state: "none" } }), "main");
  shell.emit("menu:settings", null, "main");
  await settings().getByTestId("setup-files").setInputFiles({ name: "ai.json", mimeType: "application/json", buffer: Buffer.from('{"vendor":"google"}') });
  await expect.poll(() => settings().getByRole("alert").textContent()).toBe("Pick both setup files: ai.json and oauth-clients.json");
  await page.keyboard.press("Escape");
  shell.emit("login:status", (login = signedOut), "main");
});

test("signing in through the identity provider: the button, then the signed-in line and the sidebar entry", async () => {
  shell.emit("menu:settings", null, "main");
  await settings().getByRole("button", { name: "Sign in with Google" }).click();
  await expect.poll(() => settings().textContent(), { timeout: 10_000 }).toContain("Signed in as Ann Berg · ann@acme.example");
  expect(await fakes.state()).toMatchObject({ authorizations: 1, tokenRequests: 1 });
  await page.keyboard.press("Escape");
  const entry = page.getByRole("navigation", { name: "Modules" }).getByRole("button", { name: /Ann Berg/ });
  await expect(entry.getAttribute("title")).resolves.toBe("Signed in as Ann Berg · ann@acme.example");
});

test("the update notice: found 5 s after start, then Downloading… n%, Installing… and Starting Zemly 1.3.0…", async () => {
  const nav = page.getByRole("navigation", { name: "Modules" });
  await expect.poll(() => nav.getByText("Zemly 1.3.0 is available").count(), { timeout: 15_000 }).toBe(1);
  await nav.getByRole("button", { name: "Update" }).click();
  const line = () => nav.getByRole("status").allTextContents();
  await expect.poll(line, { timeout: 10_000 }).toContain("Downloading…");
  shell.emit("update:progress", { downloaded: 1_500_000, total: 3_000_000 }, "main");
  await expect.poll(line, { timeout: 10_000 }).toContain("Downloading… 50%");
  shell.emit("update:progress", { downloaded: 3_000_000, total: 3_000_000 }, "main");
  await expect.poll(line, { timeout: 10_000 }).toContain("Installing…");
  shell.emit("update:starting", { version: "1.3.0" }, "main");
  await expect.poll(line, { timeout: 10_000 }).toContain("Starting Zemly 1.3.0…");
  await expect(nav.getByRole("button", { name: "Update" }).count()).resolves.toBe(0);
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
  await expect(dialog.evaluate((element) => getComputedStyle(element).animationName)).resolves.toBe("card-fade-in");
  // A title too long for the card's one line is cut; " (Meet)" after it stays whole.
  const long = "Quarterly planning with the whole product and design group";
  shell.emit("detect:show", { kind: "browser", key: "chromium-2", name: "Chromium", source: "mic", event: { id: "ev8", title: long, conference: "meet" } }, "detect");
  const via = card.getByRole("alertdialog", { name: `${long} (Meet)` }).getByText("(Meet)");
  await via.waitFor();
  const [box, cardBox] = [await via.boundingBox(), await card.getByRole("alertdialog").boundingBox()];
  expect(box!.x + box!.width).toBeLessThanOrEqual(cardBox!.x + cardBox!.width);
  shell.emit("detect:show", { kind: "browser", key: "chromium", name: "Chromium", source: "mic", event: { id: "ev7", title: "Weekly sync", conference: "meet" } }, "detect");
  await dialog.waitFor();
  await card.getByRole("button", { name: "Start Zemly" }).click();
  const start = await shell.nextEvent((e) => e.event === "detect:start");
  expect(start.payload).toEqual({ key: "chromium", eventId: "ev7" });
  await expect(dialog.count()).resolves.toBe(0);
  shell.emit("shell:start-meeting", null, "main"); // what the native side does on detect:start
  await expect.poll(() => page.getByLabel("Meeting title").count()).toBe(1);
  await card.close();
});

test("no script errors", () => {
  expect(errors).toEqual([]);
});
