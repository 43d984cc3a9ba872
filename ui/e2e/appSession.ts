// The real application under WebKitWebDriver with a home folder of its own (run inside
// scripts/testenv): its Documents folder (and anything else in the home) is prepared before the start,
// and `env` adds to the environment it inherits.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync } from "node:fs";
import { rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { distDir } from "./shellServer";
import { WebDriver, type Session } from "./webdriver";

const repo = resolve(import.meta.dirname, "..", "..");
const APP_ID = "com.vostrane.zemly.kest";
export const appBinary = process.env.ZEMLY_CAPTURE ?? join(repo, "build", "dev", "bin", "zemly-capture");

/** The path the application serves a built script under ("recorder-worker" → "/assets/recorder-worker-<hash>.js"). */
export function asset(name: string): string {
  const file = readdirSync(join(distDir, "assets")).find((f) => f.startsWith(`${name}-`) && f.endsWith(".js"));
  if (!file) throw new Error(`ui/dist has no ${name}`);
  return `/assets/${file}`;
}

export interface App {
  /** The session of the application started last. */
  readonly session: Session;
  home: string;
  /** Starts the application again in the same home, once the one before has ended. */
  reopen(): Promise<void>;
  stop(): Promise<void>;
}

/**
 * Waits until no application holds its name on the session bus: a program still closing from an
 * earlier suite would take the new launch as a second start, bring itself forward and let the new
 * one exit.
 */
export async function untilClosed(): Promise<void> {
  const held = () =>
    execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID], {
      encoding: "utf8",
    }).includes("true");
  for (const deadline = Date.now() + 60_000; held(); await new Promise((wake) => setTimeout(wake, 200))) {
    if (Date.now() > deadline) throw new Error(`${APP_ID} still holds its bus name after a minute`);
  }
}

/** Real keys from the X server to the main window, made the active one first. */
export function keysToMain(...keys: string[]): void {
  const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Zemly$"], { encoding: "utf8" }).trim().split("\n")[0];
  execFileSync("xdotool", ["windowactivate", "--sync", window]);
  execFileSync("xdotool", ["key", ...keys]);
}

/**
 * Ends the application through its own quit command and waits until it is gone. Closing the
 * WebDriver session only closes the main window, which a module still busy after a meeting (its
 * summary or sync not yet done, as on a slow machine) refuses by hiding the window: the program
 * would outlive its suite and hold its bus name against the next one.
 */
export async function quitApp(session: Session): Promise<void> {
  // The program may end before the script answers; that error is the expected one.
  await session
    .run(`void fetch("zemly://localhost/__ipc/quit_app", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });`)
    .catch(() => undefined);
  await untilClosed();
}

/** The environment of an application in `home`, with `env` added. */
export function homeEnv(home: string, env: Record<string, string> = {}): NodeJS.ProcessEnv {
  return {
    ...process.env,
    ...env,
    ZEMLY_TEST_AUTOMATION: "1",
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_DOCUMENTS_DIR: join(home, "Documents"),
  };
}

/** The application started by `driver`, once its main window shows its modules. */
async function openMain(driver: WebDriver, binary: string): Promise<Session> {
  const opened = await driver.session(binary);
  await opened.setTimeouts(30_000);
  await opened.run(`while (!document.querySelector('nav[aria-label="Modules"]')) await new Promise((r) => setTimeout(r, 50));`);
  return opened;
}

/**
 * A second application on the home of `app`, as a second login on the same computer starts it: on a
 * session bus of its own (on the same bus it would hand over to the first and end). Its session, and
 * a stop that ends it and its bus.
 */
export async function startSecond(app: App): Promise<{ session: Session; stop(): Promise<void> }> {
  const [address, pid] = execFileSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], { encoding: "utf8" }).trim().split("\n");
  const driver = await WebDriver.start(homeEnv(app.home, { DBUS_SESSION_BUS_ADDRESS: address }));
  const stopBus = () => process.kill(Number(pid));
  let session: Session;
  try {
    session = await openMain(driver, appBinary);
  } catch (error) {
    await driver.stop();
    stopBus();
    throw error;
  }
  return {
    session,
    async stop() {
      try {
        await session.run(`void fetch("zemly://localhost/__ipc/quit_app", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });`).catch(() => undefined);
        await session.close().catch(() => undefined);
      } finally {
        await driver.stop();
        stopBus();
      }
    },
  };
}

/**
 * `release` undoes what `prepare` set up beyond files (a mount on the Documents folder) before the home
 * goes; `binary` is the program started (the dev build's unless given).
 */
export async function startApp(prepare: (documents: string, home: string) => void, env: Record<string, string> = {}, release: () => void = () => undefined, binary = appBinary): Promise<App> {
  if (!process.env.DISPLAY) throw new Error("run this inside scripts/testenv run --x11 --dbus --pulse");
  const home = mkdtempSync(join(tmpdir(), "zemly-app-"));
  const removeHome = async () => {
    try {
      release();
    } finally {
      await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  };
  let driver: WebDriver | undefined;
  try {
    const documents = join(home, "Documents");
    mkdirSync(documents);
    prepare(documents, home);
    await untilClosed();
    driver = await WebDriver.start(homeEnv(home, env));
    const started = driver;
    const open = () => openMain(started, binary);
    let session = await open();
    return {
      get session() {
        return session;
      },
      home,
      async reopen() {
        await untilClosed();
        await session.close(); // the program that ended took its session along
        session = await open();
      },
      async stop() {
        try {
          await quitApp(session);
        } finally {
          await session.close();
          await started.stop();
          await removeHome();
        }
      },
    };
  } catch (error) {
    // A start that failed leaves nothing behind.
    await driver?.stop();
    await removeHome();
    throw error;
  }
}
