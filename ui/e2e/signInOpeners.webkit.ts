// The real application signing in through the fake identity provider while the desktop's openers
// never return, as `xdg-open` does when it runs the browser in the foreground (`gio open` having
// found no handler): the sign-in goes on as soon as the browser answers, and Cancel ends a wait at
// once; an opener that fails late is a failure all the same. The openers are stand-ins on PATH.
// Then signing out with the keyring locked: the screen shows who is signed in until the saved
// sign-in is really gone.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, type App } from "./appSession";
import { FakeServices } from "./fakeServices";
import { answerUnlockPrompt, lockKeyring, refuseUnlockPrompt } from "./keyring";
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

test("an opener that fails after more than two seconds shows the sign-in page's address, as an immediate failure does", async () => {
  opener("gio", "exit 4");
  opener("xdg-open", "sleep 3\nexit 3");
  const shown = await app.session.run<string>(`${HELPERS}
    (await wait(() => button("Not signed in", nav()), "the account entry")).click();
    const dialog = await wait(() => document.querySelector('[role="dialog"]'), "the settings dialog");
    (await wait(() => button("Sign in with Google", dialog), "the sign-in button")).click();
    const alert = await wait(() => dialog.querySelector('[role="alert"] code'), "the address to open by hand", 30000);
    const address = alert.textContent;
    (await wait(() => button("Cancel", dialog), "Cancel")).click();
    await wait(() => button("Sign in with Google", dialog), "the sign-in button after Cancel", 30000);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await wait(() => !document.querySelector('[role="dialog"]'), "the dialog to close");
    return address;
  `);
  expect(shown).toMatch(/^https?:\/\/.*[?&]state=/);
});

/** The sidebar's account entry: its text and title. */
const entry = () => app.session.run<{ text: string; title: string }>(`${HELPERS}
  const account = [...nav().querySelectorAll("button")].find((b) => /^(Signed in|Signing out)/.test(b.title));
  return { text: account?.textContent ?? "", title: account?.title ?? "" };
`);

test("a sign-out the keyring refuses leaves who is signed in on the screen, with Sign out offered again", async () => {
  opener("xdg-open", foreground(true));
  expect(await signIn(app)).toBe("Signed in as Ann Example · ann@acme.com");
  lockKeyring();
  await app.session.run(`${HELPERS}
    (await wait(() => [...nav().querySelectorAll("button")].find((b) => b.title.startsWith("Signed in as")), "the signed-in entry")).click();
    const dialog = await wait(() => document.querySelector('[role="dialog"]'), "the settings dialog");
    (await wait(() => button("Sign out", dialog), "Sign out")).click();
    await wait(() => dialog.textContent.includes("Signing out Ann Example · ann@acme.com"), "the sign-out under way");
  `);
  // The unlock prompt is up: the sidebar still names who is signed in.
  expect(await entry()).toEqual({ text: "Ann Exampleann@acme.com", title: "Signing out Ann Example · ann@acme.com" });
  refuseUnlockPrompt();
  const refused = await app.session.run<string>(`${HELPERS}
    const dialog = document.querySelector('[role="dialog"]');
    await wait(() => button("Sign out", dialog) && dialog.textContent.includes("Last error"), "Sign out offered again", 30000);
    return dialog.textContent;
  `);
  expect(refused).toContain("Signed in as Ann Example · ann@acme.com");
  expect(refused).toContain("Last error: The sign-out could not be completed: the sign-in is still saved on this computer (keychain: the keyring is locked)");
  expect(refused).not.toContain("Sign in with Google");
  expect(await entry()).toEqual({ text: "Ann Exampleann@acme.com", title: "Signed in as Ann Example · ann@acme.com" });

  // Sign out again, the keyring unlocked this time: only now is the user signed out.
  await app.session.run(`${HELPERS}
    button("Sign out", document.querySelector('[role="dialog"]')).click();
  `);
  answerUnlockPrompt();
  await app.session.run(`${HELPERS}
    await wait(() => button("Sign in with Google", document.querySelector('[role="dialog"]')), "the sign-in button", 30000);
    await wait(() => button("Not signed in", nav()), "the signed-out entry");
  `);
});
