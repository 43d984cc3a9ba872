// The real application in WebKitGTK, driven by WebKitWebDriver under scripts/testenv (Xvfb, a
// private session bus and a private PulseAudio whose null sink's monitor is remapped as the default
// microphone). Automation exists in test builds only.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { homeEnv, quitApp, untilClosed } from "./appSession";
import { until } from "./wait";
import { WebDriver, type Session } from "./webdriver";

const repo = resolve(import.meta.dirname, "..", "..");
const binary = process.env.ZEMLY_CAPTURE ?? join(repo, "build", "dev", "bin", "zemly-capture");

let home: string;
let driver: WebDriver;
let session: Session;

async function open(): Promise<Session> {
  const opened = await driver.session(binary);
  await opened.setTimeouts(90_000);
  await opened.run(`
    while (!document.querySelector('nav[aria-label="Modules"]')) await new Promise((r) => setTimeout(r, 50));
  `);
  return opened;
}

beforeAll(async () => {
  if (!process.env.DISPLAY || !process.env.PULSE_SERVER) throw new Error("run this suite inside scripts/testenv run --x11 --dbus --pulse");
  home = mkdtempSync(join(tmpdir(), "zemly-app-"));
  await untilClosed();
  driver = await WebDriver.start(homeEnv(home));
  session = await open();
});

afterAll(async () => {
  try {
    if (session) await quitApp(session);
  } finally {
    await session?.close();
    await driver?.stop();
    if (madeMic) execFileSync("pactl", ["unload-module", madeMic]);
    // WebKit's web processes end on their own a moment after the program and may still be writing
    // their caches (ENOTEMPTY): try again for about ten seconds, with a growing pause.
    if (home) await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

test("the window Zemly shows the frame with its sidebar and v0.1.0", async () => {
  expect(await session.title()).toBe("Zemly");
  const sidebar = await session.run<{ entries: string[]; version: string | null }>(`
    const nav = document.querySelector('nav[aria-label="Modules"]');
    while (!nav.textContent.includes("v0.1.0")) await new Promise((r) => setTimeout(r, 50));
    // The module entries; the account entry and the notices below them are buttons too.
    return { entries: [...nav.querySelectorAll(":scope > button")].map((b) => b.textContent), version: [...nav.querySelectorAll("p")].at(-1).textContent };
  `);
  expect(sidebar).toEqual({ entries: ["Home", "Zudoziv", "Meetings"], version: "v0.1.0" });
});

test("a navigation off the application's scheme (what a dropped file asks for) leaves the page", async () => {
  const where = await session.run<string>(`
    const before = location.href;
    location.href = "file:///etc/hostname";
    await new Promise((r) => setTimeout(r, 1500));
    return location.href === before && document.querySelector('nav[aria-label="Modules"]') ? "stayed" : location.href;
  `);
  expect(where).toBe("stayed");
});

test("local storage survives a restart, and the panel page sees the same storage", async () => {
  await session.run(`localStorage.setItem("zemly-capture.serverUrl", "https://gateway.test");`);
  const pages: Record<string, string | null> = {};
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    // Another page's write reaches this page's copy of the storage a moment later (later still on a busy machine).
    const [page, value] = await session.run<[string, string | null]>(
      `
      const key = "zemly-capture.serverUrl";
      for (let i = 0; i < 200 && args[0].includes(location.pathname) && localStorage.getItem(key) === null; i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      return [location.pathname, localStorage.getItem(key)];
    `,
      ["/index.html", "/panel.html"],
    );
    pages[page] = value;
  }
  expect(pages).toMatchObject({ "/index.html": "https://gateway.test", "/panel.html": "https://gateway.test" });
  // The program is asked to quit and waited for: a start while it is still ending would hand over to it.
  await quitApp(session);
  await session.close();
  session = await open();
  expect(await session.run<string | null>(`return localStorage.getItem("zemly-capture.serverUrl");`)).toBe("https://gateway.test");
});

test("a page cannot reach outside the meetings folder through a missing folder, '..' and a symlink", async () => {
  const meetings = join(home, "Documents", "Zemly");
  mkdirSync(join(meetings, "events"), { recursive: true });
  mkdirSync(join(home, "outside"));
  writeFileSync(join(home, "outside", "secret.txt"), "secret");
  symlinkSync(join(home, "outside"), join(meetings, "events", "link"));
  const answers = await session.run<Array<[number, string]>>(
    `
    const call = async (command, body) => {
      const response = await fetch("zemly://localhost/__ipc/" + encodeURIComponent(command), {
        method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
      return [response.status, await response.text()];
    };
    const hostile = args[0] + "/events/nope/../link";
    return [
      await call("fs|read_text_file", { path: hostile + "/secret.txt" }),
      await call("fs|write_text_file", { path: hostile + "/planted.txt", contents: "x" }),
      await call("fs|create_dir", { path: hostile + "/made", recursive: true }),
      await call("fs|read_dir", { path: hostile }),
      await call("fs|read_text_file", { path: args[0] + "/events/link/secret.txt" }),
    ];
  `,
    meetings,
  );
  for (const [status, body] of answers) {
    expect(status, body).toBe(400);
  }
  expect(readdirSync(join(home, "outside"))).toEqual(["secret.txt"]);
});

/** The handle of the window whose page has this path. */
async function windowShowing(path: string): Promise<string> {
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    if ((await session.run<string>(`return location.pathname;`)) === path) return handle;
  }
  throw new Error(`no window shows ${path}`);
}

/** Loads another page of the application's scheme (or, without a path, the same page again) in the current window. */
async function goTo(path?: string): Promise<void> {
  const where = await session.run<string>(`return location.pathname;`);
  const go = path ? `location.href = "zemly://localhost${path}";` : "location.reload();";
  await session.run(`window.zemlyLeaving = true; setTimeout(() => { ${go} }, 100); return true;`).catch((error) => {
    if (!String(error).includes("unload")) throw error;
  });
  // A script that is running when the page goes fails with it: ask again until the new page answers.
  const wanted = `${path ?? where} complete fresh`;
  for (let now = ""; now !== wanted; ) {
    now = await session
      .run<string>(`return location.pathname + " " + document.readyState + (window.zemlyLeaving ? " old" : " fresh");`)
      .catch(() => "");
  }
}

/**
 * Process ids of this suite's processes of one name (the application's is "zemly-capture", its capture
 * helper's "zemly-capture-h"): found by their name (cut to 15 bytes) and this suite's home folder in
 * their environment.
 */
function pidsOf(name: string): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, "utf8").trim() !== name) continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) pids.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return pids;
}

/**
 * Script text: `readMailbox()` answers what waits in the page's mailbox, events as {name, text} and
 * channel pieces as {channel, data}; `call(command, args)` runs a command. The mailbox is opened.
 */
const mailbox = `
  const readMailbox = async () => {
    const view = new DataView(await (await fetch("zemly://localhost/__bus/poll", { method: "POST" })).arrayBuffer());
    const texts = new TextDecoder();
    const items = [];
    for (let at = 0; at < view.byteLength;) {
      if (view.getUint8(at) === 1) {
        const nameLength = view.getUint32(at + 1, true);
        const name = texts.decode(new Uint8Array(view.buffer, at + 5, nameLength));
        at += 5 + nameLength;
        const length = view.getUint32(at, true);
        items.push({ name, text: texts.decode(new Uint8Array(view.buffer, at + 4, length)) });
        at += 4 + length;
      } else {
        const length = view.getUint32(at + 5, true);
        items.push({ channel: view.getUint32(at + 1, true), data: view.buffer.slice(at + 9, at + 9 + length) });
        at += 9 + length;
      }
    }
    return items;
  };
  const call = (command, body) => fetch("zemly://localhost/__ipc/" + command, {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  await fetch("zemly://localhost/__bus/open", { method: "POST" });
`;

/** The module of the microphone this suite made: unloaded at its end, so a later suite's only microphone stays the only one. */
let madeMic: string | undefined;

/** A microphone of the tests' own (not a monitor, which never counts), made once. */
function detectMic(): string {
  const sources = execFileSync("pactl", ["list", "short", "sources"], { encoding: "utf8" });
  if (!/\sdetect_mic\s/.test(sources)) {
    madeMic = execFileSync("pactl", ["load-module", "module-remap-source", "master=zemly_test.monitor", "source_name=detect_mic"], { encoding: "utf8" }).trim();
  }
  return "detect_mic";
}

/**
 * Whether meeting detection in each running program of this suite is connected to the sound server:
 * it connects for its first look at who records (a second after the program starts) and takes that
 * look at once. What records at the first look never brings up the card.
 */
function detectionConnected(): boolean {
  const clients: { properties: Record<string, string> }[] = JSON.parse(execFileSync("pactl", ["-f", "json", "list", "clients"], { encoding: "utf8" }));
  const connected = new Set(
    clients.filter((c) => c.properties["application.name"] === "Zemly meeting detection").map((c) => Number(c.properties["application.process.id"])),
  );
  const programs = pidsOf("zemly-capture");
  return programs.length > 0 && programs.every((pid) => connected.has(pid));
}

test("a program that starts recording the microphone brings up the meeting-detected card at its own size", async () => {
  const mic = detectMic();
  const handles = await session.handles();
  const pathOf = async (handle: string) => {
    await session.switchTo(handle);
    return session.run<string>(`return location.pathname;`);
  };
  const paths = [];
  for (const handle of handles) paths.push(await pathOf(handle));
  await session.switchTo(handles[paths.indexOf("/index.html")]);
  const answer = await session.run<number>(`
    const response = await fetch("zemly://localhost/__ipc/detect_settings_set", {
      method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ enabled: true, askOtherApps: true }) });
    return response.status;
  `);
  expect(answer).toBe(200);

  // The program may have started less than a second ago (the test before restarts it): the recorder
  // starts after detection's first look.
  await until(detectionConnected, "meeting detection to connect to the sound server", 60_000);
  // A standard recorder whose name ends in "d", as many Linux programs' names do.
  const recorder = spawn("parecord", ["--raw", `--device=${mic}`, "/dev/null"], { stdio: "ignore" });
  try {
    await session.switchTo(handles[paths.indexOf("/detect.html")]);
    const shown = await session.run<boolean>(`
      const deadline = Date.now() + 60000;
      while (Date.now() < deadline && !document.body.textContent.includes("parecord")) await new Promise((r) => setTimeout(r, 100));
      return document.body.textContent.includes("parecord");
    `);
    expect(shown).toBe(true);
    // The card window is the designed 360 × 116, not what GTK makes of a window that cannot be resized.
    const size = await session.run<number[]>(`return [window.innerWidth, window.innerHeight];`);
    expect(size).toEqual([360, 116]);
  } finally {
    recorder.kill();
  }
});

test("a page that reloads while it has the computer's sound connected takes the helper with it", async () => {
  const mic = detectMic();
  // The card window's page, taken over so that this test alone reads its mailbox.
  await session.switchTo(await windowShowing("/detect.html"));
  await goTo("/reload-test");
  const started = await session.run<boolean>(`${mailbox}
    await call("detect_settings_set", { enabled: true, askOtherApps: true });
    await call("meeting_system_connect", { channel: 7 });
    for (const deadline = Date.now() + 60000; Date.now() < deadline;) {
      const items = await readMailbox();
      if (items.some((e) => e.name === "meeting:system_status" && e.text.includes("started"))) return true;
    }
    return false;
  `);
  expect(started).toBe(true);
  expect(pidsOf("zemly-capture-h")).toHaveLength(1);

  await goTo();
  await until(() => pidsOf("zemly-capture-h").length === 0, "the helper to end after its page reloaded", 15_000);

  // Detection no longer counts a capture in progress: a recorder that starts now brings up the card
  // once the quiet time after a capture (10 s) and its 5 s of use have passed.
  const recorderName = join(home, "zemly-reload-rec");
  symlinkSync("/usr/bin/pacat", recorderName);
  const recorder = spawn(recorderName, ["--record", `--device=${mic}`], { stdio: "ignore" });
  try {
    const card = await session.run<string>(`${mailbox}
      for (const deadline = Date.now() + 60000; Date.now() < deadline;) {
        const shown = (await readMailbox()).find((e) => e.name === "detect:show");
        if (shown) return shown.text;
      }
      return "";
    `);
    expect(card).toContain("zemly-reload-re");
  } finally {
    recorder.kill();
    await goTo("/detect.html");
  }
});

test("both sides of the meeting's sound reach a page through meeting_system_connect in whole frames, and disconnect stops the helper", async () => {
  const sink = "zemly_test";
  execFileSync("pactl", ["set-default-sink", sink]);
  const wav = join(home, "system-tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "60", "sine", "1000", "vol", "0.5"]);
  const systemTone = spawn("paplay", [`--device=${sink}`, wav], { stdio: "ignore" });
  try {
    // The card window's page, taken over by a page of no bundle of ours, so that this test alone reads
    // its mailbox.
    await session.switchTo(await windowShowing("/detect.html"));
    await goTo("/system-sound-test");

    const seen = await session.run<{ answer: number; bytes: number; odd: number; loud: number; played: number; events: string[]; end: boolean }>(`${mailbox}
      // Frames of a microphone sample and a computer-sound sample: the tone is read on the computer's side.
      const answer = (await call("meeting_system_connect", { channel: 7 })).status;
      let bytes = 0, odd = 0, loud = 0, played = 0, disconnected = 0, end = false;
      const events = [];
      const deadline = Date.now() + 60000;
      // The bridge's last word comes once it has sent all the helper wrote, and then the end: an empty
      // piece. The helper is given 1.5 s to end; 20 s is plenty.
      while (Date.now() < Math.min(deadline, disconnected ? disconnected + 20000 : deadline) && !(events.includes("relayed") && end)) {
        for (const item of await readMailbox()) {
          if (item.name === "meeting:system_status") events.push(JSON.parse(JSON.parse(item.text)).event);
          if (item.channel === 7) {
            if (item.data.byteLength === 0) end = true;
            const samples = new DataView(item.data);
            bytes += item.data.byteLength;
            if (item.data.byteLength % 4) odd++;
            for (let i = 2; i + 1 < item.data.byteLength; i += 4) {
              const them = Math.abs(samples.getInt16(i, true)) / 32768;
              if (them > 0.03) loud++;
              played = Math.max(played, them);
            }
          }
        }
        // A quarter of a second of the tone is enough; then the helper is asked to stop.
        if (loud > 6000 && !disconnected) {
          disconnected = Date.now();
          await call("meeting_system_disconnect", {});
        }
      }
      return { answer, bytes, odd, loud, played, events, end };
    `);
    const said = JSON.stringify(seen);
    expect(seen.answer, said).toBe(200);
    expect(seen.odd, said).toBe(0);
    expect(seen.loud, said).toBeGreaterThan(6000);
    expect(seen.played, said).toBeGreaterThan(0.05);
    expect(seen.events[0], said).toBe("started");
    expect([seen.events.slice(-2), seen.end], said).toEqual([["stopped", "relayed"], true]);
    expect(seen.events, said).not.toContain("levels");
  } finally {
    systemTone.kill();
  }
});
