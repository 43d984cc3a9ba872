// The real application signing in through the fake identity provider while the desktop's openers
// never return, as `xdg-open` does when it runs the browser in the foreground (`gio open` having
// found no handler): the sign-in goes on as soon as the browser answers, and Cancel ends a wait at
// once. The openers are stand-ins on PATH.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, type App } from "./appSession";
import { FakeServices } from "./fakeServices";
import { forgetSignIn, HELPERS, signIn } from "./meetingApp";

const CLAIMS = { sub: "1", iss: "https://accounts.google.com", aud: "gid", exp: 2_000_000_000, email: "ann@acme.com", email_verified: true, hd: "acme.com", name: "Ann Example" };
const bin = mkdtempSync(join(tmpdir(), "zemly-openers-"));
const running = join(bin, "running");
let fakes: FakeServices;
let app: App;

/** Puts a stand-in on PATH that runs `body` (a shell script's lines). */
function opener(name: string, body: string): void {
  const file = join(bin, name);
  writeFileSync(file, `#!/bin/sh\n${body}\n`);
  chmodSync(file, 0o755);
}

/** A stand-in that never ends, as a browser run in the foreground; `fetch` lets it load the page as a browser would. */
const foreground = (fetch: boolean) =>
  `echo $$ >> "${running}"\n${fetch ? 'curl --silent --location --max-time 60 --output /dev/null "$1" &\n' : ""}exec sleep 600`;

beforeAll(async () => {
  forgetSignIn();
  fakes = await FakeServices.start();
  await fakes.setClaims(CLAIMS);
  app = await startApp(
    (_documents, home) => {
      const data = join(home, "data", "com.vostrane.zemly.kest");
      mkdirSync(data, { recursive: true });
      writeFileSync(join(data, "ai.json"), JSON.stringify({ vendor: "google", google: { project: "p1" }, signIn: { domain: "acme.com" } }));
      writeFileSync(join(data, "oauth-clients.json"), JSON.stringify({ google: { clientId: "gid", clientSecret: "gsecret" } }));
    },
    { ...fakes.env, PATH: `${bin}:${process.env.PATH}` },
  );
  await app.session.setTimeouts(120_000);
});

afterAll(async () => {
  try {
    await app?.stop();
    await fakes?.stop();
  } finally {
    forgetSignIn();
    const pids = existsSync(running) ? readFileSync(running, "utf8").split("\n").filter(Boolean) : [];
    for (const pid of pids) {
      try {
        process.kill(Number(pid));
      } catch {
        // already ended
      }
    }
    rmSync(bin, { recursive: true, force: true });
  }
});

test("an opener that never returns holds up neither the sign-in nor its Cancel", async () => {
  opener("gio", "exit 4");
  opener("xdg-open", foreground(true));
  expect(await signIn(app)).toBe("Signed in as Ann Example · ann@acme.com");

  // Signed out again; now the browser never comes back, and the user cancels the wait.
  opener("xdg-open", foreground(false));
  const waited = await app.session.run<number>(`${HELPERS}
    (await wait(() => [...nav().querySelectorAll("button")].find((b) => b.title.startsWith("Signed in as")), "the signed-in entry")).click();
    const dialog = await wait(() => document.querySelector('[role="dialog"]'), "the settings dialog");
    (await wait(() => button("Sign out", dialog), "Sign out")).click();
    (await wait(() => button("Sign in with Google", dialog), "the sign-in button")).click();
    await wait(() => dialog.textContent.includes("Waiting for Google in your browser…"), "the wait for the browser");
    const cancelled = Date.now();
    (await wait(() => button("Cancel", dialog), "Cancel")).click();
    await wait(() => button("Sign in with Google", dialog), "the sign-in button after Cancel", 30000);
    return Date.now() - cancelled;
  `);
  expect(waited).toBeLessThan(30_000);
});
