// The real application started with the desktop's keyring locked, as after an automatic login. The
// keyring tells a saved entry from none without being unlocked: the unlock is asked for only when a
// sign-in is saved, and once it is answered the calendar's saved connection is read as well.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { startApp, type App } from "./appSession";
import { answerUnlockPrompt, lockKeyring, unlockPromptUp } from "./keyring";
import { forgetSignIn, HELPERS } from "./meetingApp";

const CALENDAR = "com.vostrane.zemly.kest.calendar";
let app: App | undefined;

function save(service: string, account: string, value: object): void {
  const stored = spawnSync("secret-tool", ["store", "--label", `${service} ${account}`, "service", service, "account", account], { input: JSON.stringify(value) });
  if (stored.status !== 0) throw new Error(`secret-tool store: ${stored.stderr}`);
}

function forgetAll(): void {
  forgetSignIn();
  spawnSync("secret-tool", ["clear", "service", CALENDAR]);
}

/** Starts with a Google setup and the keyring locked; no fakes: nothing here needs the network. */
async function startLocked(): Promise<App> {
  lockKeyring();
  app = await startApp((_documents, home) => {
    const data = join(home, "data", "com.vostrane.zemly.kest");
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, "ai.json"), JSON.stringify({ vendor: "google", google: { project: "p1" }, signIn: { domain: "acme.com" } }));
    writeFileSync(join(data, "oauth-clients.json"), JSON.stringify({ google: { clientId: "gid", clientSecret: "gsecret" } }));
  });
  await app.session.setTimeouts(120_000);
  return app;
}

/** Settings opened from the sidebar's account entry once it reads `entry`: the entry, and the calendar's row once it says `row`. */
const seen = (started: App, entry: string, row: string) =>
  started.session.run<{ account: string; calendar: string }>(`${HELPERS}
    const account = await wait(() => [...nav().querySelectorAll("button")].find((b) => b.textContent.startsWith(${JSON.stringify(entry)})), ${JSON.stringify(entry)});
    account.click();
    const dialog = await wait(() => document.querySelector('[role="dialog"]'), "the settings dialog");
    const calendar = () => [...dialog.querySelectorAll("section")].find((s) => s.querySelector("h3")?.textContent === "Calendar")?.textContent ?? "";
    await wait(() => calendar().includes(${JSON.stringify(row)}), ${JSON.stringify(row)});
    return { account: account.textContent, calendar: calendar() };
  `);

beforeEach(forgetAll);
afterEach(async () => {
  try {
    await app?.stop();
  } finally {
    app = undefined;
    forgetAll();
  }
});

// First: the keyring is still unlocked for the entries it saves (the start answers the unlock).
test("a sign-in and a calendar saved: the unlock answered at start reads both", async () => {
  save("com.vostrane.zemly.kest.login", "google-cloud", { email: "ann@acme.com", name: "Ann Example", refreshToken: "r" });
  save(CALENDAR, "google", { account: "ann@acme.com", refreshToken: "r" });
  const started = await startLocked();
  answerUnlockPrompt();
  const shown = await seen(started, "Ann Example", "Connected as ann@acme.com");
  expect(shown.calendar).not.toContain("keyring that keeps the calendar connection is locked");
});

// Last: the keyring stays locked, as nothing asks for its unlock.
test("nothing saved: the start says Not signed in and asks for no unlock", async () => {
  const shown = await seen(await startLocked(), "Not signed in", "Connect Google Calendar");
  expect(shown.account).toBe("Not signed in");
  expect(shown.calendar).not.toContain("keyring");
  expect(unlockPromptUp()).toBe(false);
});
