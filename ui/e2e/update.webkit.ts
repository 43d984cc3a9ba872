// The real application, installed in a folder of its own, updated through the feed on loopback
// while its meeting setup is open: the install is held until the test lets it go on.
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { HELPERS, startSignedIn, stopSignedIn, type MeetingApp } from "./meetingApp";
import { processes } from "./processes";
import { startUpdateFeed, type UpdateFeed } from "./updateFeed";
import { sleep, until } from "./wait";

let feed: UpdateFeed | undefined;
let run: MeetingApp | undefined;
afterEach(async () => {
  // The program waits for the new version, which hangs: ended by its id, it rolls the update back.
  for (const { pid } of processes(run?.app.home ?? "/nonexistent").filter((p) => p.name === "zemly-capture")) process.kill(pid, "SIGTERM");
  await stopSignedIn(run);
  await feed?.stop();
  run = undefined;
  feed = undefined;
});

test("while an update installs, the setup's Start is refused and says why; the install then restarts the application with no meeting cut off", async () => {
  feed = await startUpdateFeed();
  const gate = join(feed.folder, "..", "install-gate");
  run = await startSignedIn(() => undefined, undefined, { program: feed.program, env: { ...feed.env, ZEMLY_TEST_INSTALL_GATE: gate } });
  const { app } = run;
  const setupStart = `const setupStart = () => button("Start meeting", document.querySelector('[role="dialog"][aria-label="Meeting setup"]'));`;
  await app.session.run(`${HELPERS} ${setupStart}
    (await wait(() => button("Start meeting"), "the home page's Start meeting")).click();
    await wait(() => field("Meeting title"), "the meeting screen");
    (await wait(() => { const b = button("Start meeting"); return b && !b.disabled && b; }, "Start to be ready")).click();
    const setup = await wait(() => document.querySelector('[role="dialog"][aria-label="Meeting setup"]'), "the meeting setup");
    button("Online call", setup).click();
    button("EN", await wait(() => setup.querySelector('[aria-label="They speak"]'), "their languages")).click();
    await wait(() => !setupStart().disabled, "the setup's Start");
    // The first look for an update is 5 s after the start.
    (await wait(() => button("Update"), "the update's button")).click();
    await wait(() => document.body.textContent.includes("Installing…"), "the install");
  `);
  // The install is held: Start stays refused, and pressed anyway starts nothing (a meeting that starts
  // closes the setup).
  const setup = await app.session.run<{ disabled: boolean; text: string }>(`${HELPERS} ${setupStart}
    setupStart().click();
    await new Promise((r) => setTimeout(r, 500));
    const dialog = document.querySelector('[role="dialog"][aria-label="Meeting setup"]');
    return { disabled: dialog ? setupStart().disabled : false, text: dialog?.textContent ?? "the setup closed" };
  `);
  expect(setup.disabled).toBe(true);
  expect(setup.text).toContain("Zemly is installing an update and starts again in a moment. Start the meeting once it is back.");
  await sleep(2_000);
  const events = join(app.home, "Documents", "Zemly", "events");
  expect(existsSync(events) ? readdirSync(events) : []).toEqual([]);
  expect(await app.session.run<string>(`return document.querySelector('[role="status"]')?.textContent ?? "";`)).not.toContain("live");

  // Let go, the install goes on, and with nothing running the application ends its loop to start the new version.
  writeFileSync(gate, "");
  const hangs = (pid: number) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").startsWith("sleep\u0000600");
    } catch {
      return false; // it ended meanwhile
    }
  };
  await until(
    () => processes(app.home).some((p) => hangs(p.pid)),
    () => `the new version to start: ${JSON.stringify(processes(app.home))}`,
  );
  expect(existsSync(events) ? readdirSync(events) : []).toEqual([]);
}, 240_000);
