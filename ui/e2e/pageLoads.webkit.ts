// The real application whose main page's web process is killed, and then each web process that
// replaces it soon after it appears. Killed while the page loads: the application loads it again
// after a growing pause, stops after a few loads and says so; asked to, it tries again and the page
// comes back. Killed while the process starts, before it has told the web engine its id: the engine
// cannot go on, so the application starts again and says why; a second time within a minute it says
// that it stopped instead; and while a meeting runs in the main window, a side panel failing so
// goes without its window until the meeting is over, then the application starts again.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { keysToMain, startApp, untilClosed, type App } from "./appSession";
import { HELPERS, meetingFolder, meetingTrace, startOnlineMeeting, startSignedIn, stopSignedIn, type MeetingApp } from "./meetingApp";
import { processes } from "./processes";
import { sleep, until } from "./wait";

/** Whether the process runs (one that ended and was not yet waited for by its parent does not). */
const alive = (pid: number) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(") ") + 2)[0] !== "Z";
  } catch {
    return false;
  }
};

/** The application's web processes by start time (clock ticks after boot), oldest first. */
function webProcesses(app: number): { pid: number; started: number }[] {
  if (!alive(app)) return [];
  const children = readdirSync(`/proc/${app}/task`).flatMap((task) => {
    try {
      return readFileSync(`/proc/${app}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  });
  return children
    .flatMap((pid) => {
      try {
        if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc")) return [];
        // The start time is the 22nd field; the name before it may hold spaces, not the ") " after it.
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
        return [{ pid, started: Number(stat.slice(stat.lastIndexOf(") ") + 2).split(" ")[19]) }];
      } catch {
        return []; // it ended meanwhile
      }
    })
    .sort((a, b) => a.started - b.started);
}

/** Kills each web process of `app` that appears from now on, `afterMs` after it was seen; answers how many it killed once stopped. */
function killEachNewWebProcess(app: number, afterMs: number): { stop(): number } {
  const seen = new Set(webProcesses(app).map((p) => p.pid));
  let killed = 0;
  const watch = setInterval(() => {
    for (const { pid } of webProcesses(app)) {
      if (seen.has(pid)) continue;
      seen.add(pid);
      setTimeout(() => {
        try {
          process.kill(pid, "SIGKILL");
          killed += 1;
        } catch {
          // it ended by itself
        }
      }, afterMs);
    }
  }, 2);
  return {
    stop() {
      clearInterval(watch);
      return killed;
    },
  };
}

/** The id of the message window titled `title`, once it shows. */
async function messageWindow(title: string, why: () => string): Promise<string> {
  let id = "";
  await until(() => {
    try {
      id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" }).trim();
    } catch {
      id = ""; // none yet
    }
    return id !== "";
  }, () => `the message "${title}" (${why()})`, 60_000);
  return id;
}

/** Answers the message with its default button. */
const answer = (message: string) => execFileSync("xdotool", ["windowactivate", "--sync", message, "key", "Return"]);

/** Quits the application from its main window as a user would. */
async function quit(): Promise<void> {
  // The window of a program that just ended may still be found for a moment, and be gone when used.
  await until(() => {
    try {
      keysToMain("ctrl+q");
      return true;
    } catch {
      return false;
    }
  }, "the main window to take Ctrl+Q");
  await untilClosed();
}

/** The program of the application, the main window's web process (the window is made first) and the others. */
async function started(app: App): Promise<{ program: number; main: number; others: number[] }> {
  const program = processes(app.home).find((p) => p.name === "zemly-capture")!.pid;
  // Once they are all up: the same for a second.
  let last = "";
  await until(async () => {
    const now = JSON.stringify(webProcesses(program));
    const same = now === last && webProcesses(program).length >= 2;
    last = now;
    await sleep(1_000);
    return same;
  }, () => `the main window's and the side panel's web processes: ${last}`);
  const [main, ...others] = webProcesses(program).map((p) => p.pid);
  return { program, main, others };
}

let app: App | undefined;
let meeting: MeetingApp | undefined;
afterEach(async () => {
  if (meeting) app = meeting.app;
  if (!app) return;
  // The WebDriver session went with the page it drove: a program a failed test left running is ended by its id.
  for (const { pid } of processes(app.home).filter((p) => p.name === "zemly-capture")) process.kill(pid, "SIGTERM");
  if (meeting) await stopSignedIn(meeting);
  else await app.stop();
  app = undefined;
  meeting = undefined;
});

/** The programs of the application in its home. */
const programs = (home: string) => processes(home).filter((p) => p.name === "zemly-capture").map((p) => p.pid);

test("the main page's web process killed, then each replacement 1.5 s after it appears: the application loads the page again after a growing pause, stops after three loads and says so, and tries again when asked", async () => {
  app = await startApp(() => undefined);
  const { program, main, others } = await started(app);
  const killer = killEachNewWebProcess(program, 1_500);
  const killedAt = Date.now();
  process.kill(main, "SIGKILL");
  const message = await messageWindow("Zemly cannot show this window", () => (alive(program) ? "the application runs" : "the application has ended"));
  // Three loads again after 0.5, 1 and 2 s, each killed 1.5 s after its process appeared; then none.
  expect(Date.now() - killedAt).toBeGreaterThanOrEqual(500 + 1_000 + 2_000 + 3 * 1_500);
  await sleep(3_000);
  expect(killer.stop()).toBe(3);
  expect(alive(program)).toBe(true);
  expect(webProcesses(program).map((p) => p.pid)).toEqual(others);

  // Try again (the message's default): the page loads in a new web process that stays, and quits the application as usual.
  answer(message);
  await until(() => webProcesses(program).length === others.length + 1, "the page's new web process");
  await sleep(2_000);
  expect(webProcesses(program).length).toBe(others.length + 1);
  await quit();
}, 180_000);

test("the main page's web process killed, then its replacement 20 ms after it appears, before it told the web engine its id: the engine ends the application, which starts again and says why", async () => {
  app = await startApp(() => undefined);
  const { program, main } = await started(app);
  const killer = killEachNewWebProcess(program, 20);
  process.kill(main, "SIGKILL");
  const message = await messageWindow("Zemly started again", () => `the programs running: ${JSON.stringify(processes(app!.home))}`);
  expect(killer.stop()).toBe(1);
  // The program before ends once the new one is up.
  await until(() => !alive(program), "the program before to end");
  const again = processes(app.home).filter((p) => p.name === "zemly-capture");
  expect(again).toHaveLength(1);
  answer(message);

  // The same again within a minute of that start: not started a third time; the user is told, and
  // the application ends once they have read it.
  const second = await started(app);
  const killer2 = killEachNewWebProcess(second.program, 20);
  process.kill(second.main, "SIGKILL");
  const stopped = await messageWindow("Zemly has stopped", () => `the programs running: ${JSON.stringify(processes(app!.home))}`);
  killer2.stop();
  expect(programs(app.home)).toEqual([second.program]);
  answer(stopped);
  await until(() => processes(app!.home).length === 0, () => `every program to end: ${JSON.stringify(processes(app!.home))}`);
  await untilClosed();
}, 240_000);

test("a meeting runs while the side panel's web process is killed, then its replacement 20 ms after it appears: the meeting goes on to its Stop, then the application starts again", async () => {
  meeting = await startSignedIn(() => undefined);
  const { app: run, fakes } = meeting;
  await startOnlineMeeting(run, "Panel fails", "");
  // The side panel's window is made right after the main window, at the start.
  const { program, others } = await started(run);
  const folder = meetingFolder(join(run.home, "Documents"), "panel-fails_")!;
  const recorded = () => (existsSync(join(folder, "audio_you.mp3")) ? statSync(join(folder, "audio_you.mp3")).size : 0);
  const startedAt = Date.now();
  // WebKitWebDriver ends its session when any page it controls dies: Stop is pressed with a key later,
  // on the button focused now.
  expect(await run.session.run<string>(`${HELPERS} const stop = button("Stop", document.querySelector('[role="status"]')); stop.focus(); return document.activeElement.textContent;`)).toBe("Stop");

  const killer = killEachNewWebProcess(program, 20);
  process.kill(others[0], "SIGKILL");
  const message = await messageWindow("Zemly goes on without a window", () => `the programs running: ${JSON.stringify(processes(run.home))}`);
  answer(message);
  // The meeting goes on in the same program: its recording grows and its live sessions stay open.
  const before = recorded();
  await until(() => recorded() > before, "the recording to grow after the panel failed", 60_000);
  const live = await fakes.state();
  expect(live.ended).toBeLessThan(live.connections);
  expect(programs(run.home)).toEqual([program]);
  keysToMain("Return");
  const stoppedAt = Date.now();

  // Once nothing runs and everything is on disk, the program starts again by itself.
  const again = await messageWindow("Zemly started again", () => `the programs running: ${JSON.stringify(processes(run.home))}`);
  await until(() => !alive(program), "the program before to end");
  expect(killer.stop()).toBe(1);
  const record = JSON.parse(readFileSync(join(folder, "meeting.json"), "utf8")) as { endedAt?: string; durationSeconds?: number };
  expect(record.endedAt).toBeDefined();
  // The meeting ran to its Stop: its end is the Stop's, not the panel's failure.
  expect(record.durationSeconds).toBeGreaterThanOrEqual(Math.floor((stoppedAt - startedAt) / 1000));
  const trace = meetingTrace(run.home, folder.split("/").at(-1)!);
  expect(trace.filter((line) => line.type === "recording" && line.data?.at === "stop")).toHaveLength(2);
  answer(again);
  await quit();
}, 300_000);
