// Meetings in the real application during which the wall clock is set back an hour, and then forward
// again or left so, as a time sync or a user does, the machine's own clock untouched: libfaketime, preloaded into
// the application and every program it starts (the web processes, the capture helper), takes the
// offset from a file the test rewrites, and leaves the monotonic clock alone. The meeting's length,
// the recap's and the Meetings list's, and both recordings second by second must follow the time the
// meeting ran, not the wall clock's steps.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, expect, test } from "vitest";
import { HELPERS } from "./meetingApp";
import { processes } from "./processes";
import { at, expectSides, holdMeeting, sidesForSuite } from "./sidesMeeting";
import { until } from "./wait";

/** Debian's libfaketime (scripts/packages.txt), in its multiarch folder. */
const LIBFAKETIME = readdirSync("/usr/lib")
  .map((folder) => join("/usr/lib", folder, "faketime", "libfaketime.so.1"))
  .find((path) => existsSync(path));
if (!LIBFAKETIME) throw new Error("libfaketime is not installed (scripts/deps installs it)");

const folder = mkdtempSync(join(tmpdir(), "zemly-clock-"));
const offsetFile = join(folder, "offset");
/** The wall clock of the application's processes from now on, `seconds` away from the machine's. */
const setOffset = (seconds: number) => writeFileSync(offsetFile, `${seconds >= 0 ? "+" : ""}${seconds}\n`);
setOffset(0);

// libfaketime keeps a semaphore and shared memory in /dev/shm for the first program it is loaded into
// (here WebKitWebDriver) and removes them only when that program exits by itself; it is ended by a signal.
const SHARED = /^(sem\.)?faketime_(sem|shm)_(\d+)$/;
const sharedBefore = new Set(readdirSync("/dev/shm").filter((name) => SHARED.test(name)));
// Registered before the suite's start and end, so that it runs after them: once WebKitWebDriver has ended.
afterAll(() => {
  rmSync(folder, { recursive: true, force: true });
  for (const name of readdirSync("/dev/shm")) {
    const pid = SHARED.exec(name)?.[3];
    if (pid && !sharedBefore.has(name) && !existsSync(`/proc/${pid}`)) rmSync(join("/dev/shm", name), { force: true });
  }
});

const sides = sidesForSuite({
  LD_PRELOAD: LIBFAKETIME,
  FAKETIME_TIMESTAMP_FILE: offsetFile,
  // The offset file is read again at most a second after it changes.
  FAKETIME_CACHE_DURATION: "1",
  FAKETIME_DONT_FAKE_MONOTONIC: "1",
  // File times stay the kernel's: faking them takes a semaphore shared by every process on each stat.
  NO_FAKE_STAT: "1",
  // The sanitized programs' allocator reads the monotonic clock while it holds a lock, the first time it
  // uses each size of block, to time its returns of memory to the system. Preloaded, libfaketime answers
  // that call and sets itself up, allocating while the lock is held: the program hangs at its start (the
  // capture helper did, so no sound came). Never returning memory, the allocator never reads the clock.
  ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "allocator_release_to_os_interval_ms=-1"].filter(Boolean).join(":"),
});

test.each([
  { title: "Clock steps", how: "set back an hour and forward again", back: 15, forward: 40, end: 70 },
  { title: "Clock left back", how: "set back an hour and left so", back: 15, forward: undefined, end: 40 },
])("the wall clock $how during a meeting changes neither its length nor its recordings", async ({ title, back, forward, end }) => {
  const { app } = sides().run;
  const { home } = app;
  const held = await holdMeeting(sides(), title, async (sinceLive) => {
    await at(sinceLive, back);
    setOffset(-3600);
    // Every program of the application's has the clock that steps, the page's an hour behind.
    const without = processes(home).filter(({ pid }) => !readFileSync(`/proc/${pid}/maps`, "utf8").includes("/libfaketime.so"));
    expect(without, "programs without libfaketime").toEqual([]);
    const behind = async () => (Date.now() - (await app.session.run<number>("return Date.now();"))) / 1000;
    await until(async () => Math.abs((await behind()) - 3600) < 5, "the page's clock an hour behind", 10_000);
    if (forward !== undefined) {
      await at(sinceLive, forward);
      setOffset(0);
    }
    await at(sinceLive, end);
  }).finally(() => setOffset(0));
  expectSides(held);

  // meeting.json's wall times are an hour apart from nothing: the end is the start plus the time it ran.
  const { startedAt, endedAt, durationSeconds } = held.meeting;
  const wallSeconds = (Date.parse(endedAt ?? "") - Date.parse(startedAt)) / 1000;
  expect(wallSeconds, JSON.stringify(held.meeting)).toBeGreaterThanOrEqual(held.ranFor - 1.5);
  expect(wallSeconds, JSON.stringify(held.meeting)).toBeLessThanOrEqual(held.ranFor + held.startup + held.stopping + 1.5);

  // The recap says the length meeting.json holds ("1:10"), and so does the Meetings list, in minutes.
  const duration = durationSeconds ?? Number.NaN;
  expect(held.recap).toContain(`${Math.floor(duration / 60)}:${String(Math.floor(duration % 60)).padStart(2, "0")}`);
  const row = await app.session.run<string>(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]')).click();
    button("Meetings", nav()).click();
    const row = () => [...document.querySelectorAll('ul[aria-label="Meeting list"] > li')].map((li) => li.textContent).find((text) => text.startsWith(${JSON.stringify(title)}));
    return await wait(row, "the meeting in the list", 90000);
  `);
  expect(row).toContain(`${Math.floor(duration / 60 + 0.5)} min`);
}, 360_000);
