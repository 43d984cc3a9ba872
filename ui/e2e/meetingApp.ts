// A live online meeting in the real application, for the meeting suite and the meeting bench:
// signed in with Google through the fake identity provider (the application opens the sign-in page
// with `gio open`, answered by a stand-in browser that follows the redirects), both sides live
// against the fake realtime server, the sound from PulseAudio's null sink (the microphone is its
// monitor remapped, the computer's sound the sink itself). Run inside scripts/testenv run --x11
// --dbus --pulse.
import { execFileSync, spawn, spawnSync, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, type App } from "./appSession";
import { FakeServices } from "./fakeServices";
import { ensure, MIC, pactl } from "./soundServer";
import { sleep } from "./wait";

export const SINK = "zemly_test";
const CLAIMS = { sub: "1", iss: "https://accounts.google.com", aud: "gid", exp: 2_000_000_000, email: "ann@acme.com", email_verified: true, hd: "acme.com", name: "Ann Example" };

/** The AI and sign-in setup files, and a default browser that fetches what it is given. */
function prepare(home: string): void {
  const data = join(home, "data", "com.vostrane.zemly.kest");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "ai.json"), JSON.stringify({ vendor: "google", google: { project: "p1" }, signIn: { domain: "acme.com" } }));
  writeFileSync(join(data, "oauth-clients.json"), JSON.stringify({ google: { clientId: "gid", clientSecret: "gsecret" } }));
  const browser = join(home, "browser");
  writeFileSync(browser, '#!/bin/sh\nexec curl --silent --location --max-time 60 --output /dev/null "$1"\n');
  chmodSync(browser, 0o755);
  mkdirSync(join(home, "data", "applications"), { recursive: true });
  writeFileSync(
    join(home, "data", "applications", "test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  // Folders open with a recorder that notes what it was given.
  const recorder = join(home, "folder-recorder");
  writeFileSync(recorder, `#!/bin/sh\necho "$1" >> "${join(home, "opened.txt")}"\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(join(home, "data", "applications", "test-folders.desktop"), `[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=${recorder} %f\nMimeType=inode/directory;\n`);
  mkdirSync(join(home, "config"), { recursive: true });
  writeFileSync(
    join(home, "config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\ninode/directory=test-folders.desktop\n",
  );
}

/** sox's effects for a second of a tone and a second of silence, for a minute. */
export const SPEECH = ["synth", "1", "sine", "440", "vol", "0.5", "pad", "0", "1", "repeat", "29"];
/** sox's effects for a minute of steady tone. */
export const STEADY = ["synth", "60", "sine", "440", "vol", "0.5"];

/** The folder of the meeting whose name starts with `prefix` under `documents`, once it is there. */
export function meetingFolder(documents: string, prefix: string): string | undefined {
  const events = join(documents, "Zemly", "events");
  const name = existsSync(events) ? readdirSync(events).find((n) => n.startsWith(prefix)) : undefined;
  return name && join(events, name);
}

/**
 * The recap's headings once every file of the meeting is on disk. Whether the recordings hold all the
 * sound is the sound suite's business: on a busy machine the second heading is the true one.
 */
export const SAVED_HEADING = /(✓ Meeting saved|Meeting saved with sound missing)/;

/** The live view's line about files not on disk yet, or "". */
export const diskLine = (app: App) =>
  app.session.run<string>(`return [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent).find((t) => t.includes("Not saved yet")) ?? "";`);

export type TraceLine = { t: string; type: string; data?: Record<string, unknown> };

/** The lines of a meeting's trace in the application's home; none while there is no file yet. */
export function meetingTrace(home: string, folder: string): TraceLine[] {
  const file = join(home, "Documents", "Zemly", "logs", `${folder}.jsonl`);
  return existsSync(file) ? readFileSync(file, "utf8").trim().split("\n").map((line) => JSON.parse(line) as TraceLine) : [];
}

/**
 * Waits until the recordings `names` in a meeting's folder are there and have stopped growing: the
 * recorders append their last chunk after the meeting.
 */
export async function recordingsSettled(folder: string, names = ["audio_you.mp3", "audio_them.mp3"]): Promise<void> {
  const sizes = () => names.map((name) => (existsSync(join(folder, name)) ? statSync(join(folder, name)).size : 0)).join();
  for (let last = "", deadline = Date.now() + 60_000; sizes() !== last || last.split(",").includes("0"); await sleep(2_000)) {
    if (Date.now() > deadline) throw new Error(`the recordings did not settle: ${readdirSync(folder)}`);
    last = sizes();
  }
}

/**
 * The suites share the test environment's keyring, and a sign-in kept there belongs to the fake
 * provider of the suite that made it, which another suite's provider refuses: a suite that signs in
 * starts and ends without one. (Clearing nothing fails, which is fine.)
 */
export function forgetSignIn(): void {
  spawnSync("secret-tool", ["clear", "service", "com.vostrane.zemly.kest.login"]);
}

export interface MeetingApp {
  fakes: FakeServices;
  app: App;
  /** The null sink becomes the computer's sound and its monitor the microphone: both sides hear what is played into it. */
  routeSound(): void;
  /**
   * Plays the sound sox makes with `effects` (with the one `under` makes mixed in, when given) into the
   * null sink, over and over until stopTone or the stop; answers when it started.
   */
  playTone(name: string, effects: string[], under?: string[]): number;
  stopTone(): void;
  /** Routes the sound and plays a second of a tone and a second of silence, over and over, into the null sink until the stop. */
  playSpeech(): void;
  stop(): Promise<void>;
}

/**
 * `documents` prepares the Documents folder before the start; `release` undoes it (a mount) at the end;
 * `installed` starts another program with more in its environment.
 */
export async function startMeetingApp(documents: (path: string) => void = () => undefined, release?: () => void, installed?: { program: string; env: Record<string, string> }): Promise<MeetingApp> {
  if (!process.env.DISPLAY || !process.env.PULSE_SERVER) throw new Error("run this inside scripts/testenv run --x11 --dbus --pulse");
  const fakes = await FakeServices.start();
  let app: App | undefined;
  let tone: ChildProcess | undefined;
  try {
    await fakes.setClaims(CLAIMS);
    app = await startApp(
      (path, home) => {
        prepare(home);
        documents(path);
      },
      { ...fakes.env, ...installed?.env },
      release,
      installed?.program,
    );
  } catch (error) {
    await fakes.stop();
    throw error;
  }
  const started = app;
  const routeSound = () => {
    // The test environment makes this microphone; a server of another making may lack it.
    ensure("meeting_mic", ...MIC);
    pactl("set-default-source", "meeting_mic");
    pactl("set-default-sink", SINK);
  };
  const playTone = (name: string, effects: string[], under?: string[]) => {
    const wav = join(started.home, name);
    const make = (file: string, with_: string[]) => execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "16", file, ...with_]);
    make(wav, effects);
    if (under) {
      const [over, quiet] = [`${wav}.over.wav`, `${wav}.under.wav`];
      renameSync(wav, over);
      make(quiet, under);
      execFileSync("sox", ["-m", "-v", "1", over, "-v", "1", quiet, wav]);
    }
    tone = spawn("sh", ["-c", 'while paplay --device="$0" "$1"; do :; done', SINK, wav], { stdio: "ignore", detached: true });
    return Date.now();
  };
  const stopTone = () => {
    if (tone?.pid) process.kill(-tone.pid);
    tone = undefined;
  };
  return {
    fakes,
    app: started,
    routeSound,
    playTone,
    stopTone,
    playSpeech() {
      routeSound();
      playTone("speech.wav", SPEECH);
    },
    async stop() {
      stopTone();
      try {
        await started.stop();
      } finally {
        await fakes.stop();
      }
    },
  };
}

// Page helpers: waiting, finding controls by their text, and typing the way React hears it.
export const HELPERS = `
  const wait = async (test, what, ms = 60000) => {
    for (const deadline = Date.now() + ms; ; await new Promise((r) => setTimeout(r, 100))) {
      const value = test();
      if (value) return value;
      if (Date.now() > deadline) throw new Error("timed out waiting for " + what + "; the page says: " + document.body.textContent.slice(0, 400));
    }
  };
  const button = (text, within = document) => [...within.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  const field = (label) => document.querySelector('[aria-label="' + label + '"]');
  const type = (element, text) => {
    const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, "value").set.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const nav = () => document.querySelector('nav[aria-label="Modules"]');
  // Stops the meeting from the live view's status bar; answers the recap once it is shown.
  const stopMeeting = (ms = 90000) => {
    button("Stop", document.querySelector('[role="status"]')).click();
    return wait(() => document.querySelector('[role="dialog"]'), "the recap", ms);
  };
  // Opens the meeting screen from Home and clears the meeting before, if one is still there. One
  // that a failed test left running is stopped and cleared with whatever it could not write, so
  // that failure stays its own.
  const clearMeeting = async () => {
    const status = document.querySelector('[role="status"]');
    if (status && button("Stop", status)) await stopMeeting();
    button("Home", nav()).click();
    (await wait(() => button("Start meeting"), "the home page's Start meeting")).click();
    await wait(() => field("Meeting title"), "the meeting screen");
    button("Clear")?.click();
    await wait(() => field("Notes") || button("Clear anyway"), "the notes field");
    button("Clear anyway")?.click();
    await wait(() => field("Notes"), "the notes field");
  };
  // Starts a new note block after the last (Enter, as a user would) and types text into it.
  const addNote = async (text) => {
    const blocks = () => [...document.querySelectorAll("textarea")].filter((b) => b.getAttribute("aria-label").startsWith("Note at "));
    const before = blocks().length;
    blocks().at(-1).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await wait(() => blocks().length === before + 1, "a new note block");
    type(blocks().at(-1), text);
  };
`;

/**
 * A meeting application signed in through the fakes with a home of its own, its sound playing: the
 * start of a suite of meetings. `documents`, `release` and `installed` as for startMeetingApp.
 */
export async function startSignedIn(documents: (path: string) => void, release?: () => void, installed?: { program: string; env: Record<string, string> }): Promise<MeetingApp> {
  forgetSignIn();
  const run = await startMeetingApp(documents, release, installed);
  await run.app.session.setTimeouts(120_000);
  await signIn(run.app);
  run.playSpeech();
  return run;
}

/** Ends what startSignedIn started, if it did, and forgets the sign-in. */
export async function stopSignedIn(run: MeetingApp | undefined): Promise<void> {
  await run?.stop();
  forgetSignIn();
}

/** Signs in through the sidebar's account entry and Settings; answers the signed-in entry's title. */
export function signIn(app: App): Promise<string> {
  return app.session.run<string>(`${HELPERS}
    (await wait(() => button("Not signed in", nav()), "the account entry")).click();
    const dialog = await wait(() => document.querySelector('[role="dialog"]'), "the settings dialog");
    (await wait(() => button("Sign in with Google", dialog), "the sign-in button")).click();
    const entry = await wait(() => [...nav().querySelectorAll("button")].find((b) => b.title.startsWith("Signed in as")), "the signed-in entry");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await wait(() => !document.querySelector('[role="dialog"]'), "the dialog to close");
    return entry.title;
  `);
}

/**
 * From the home page: an online call named `title` with `notes`, their side in English, until the
 * `heard` sides ("you", "them") are heard. An empty title or notes leaves the field as it is.
 */
export async function startOnlineMeeting(app: App, title: string, notes: string, heard = ["you", "them"]): Promise<void> {
  await app.session.run(`${HELPERS}
    const [title, notes, heard] = args;
    (await wait(() => button("Start meeting"), "the home page's Start meeting")).click();
    const titleField = await wait(() => field("Meeting title"), "the meeting screen");
    if (title) type(titleField, title);
    if (notes) type(await wait(() => field("Notes"), "the notes field"), notes);
    (await wait(() => { const b = button("Start meeting"); return b && !b.disabled && b; }, "Start to be ready")).click();
    // The setup: an online call, their language English, then the setup's own Start.
    const setup = await wait(() => document.querySelector('[role="dialog"][aria-label="Meeting setup"]'), "the meeting setup");
    button("Online call", setup).click();
    button("EN", await wait(() => setup.querySelector('[aria-label="They speak"]'), "their languages")).click();
    (await wait(() => { const b = button("Start meeting", setup); return b && !b.disabled && b; }, "the setup's Start")).click();
    await wait(() => document.querySelector('[role="status"]')?.textContent.includes("live"), "the meeting to be live");
    const state = (leg) => document.querySelector('[data-leg="' + leg + '"]')?.dataset.state;
    await wait(() => heard.every((leg) => state(leg) === "ok"), heard.join(" and ") + " to be heard");
  `, title, notes, heard);
}
