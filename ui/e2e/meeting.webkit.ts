// A whole meeting in the real application: signed in with Google through the fake identity
// provider (the application opens the sign-in page with `gio open`, answered by a stand-in browser
// that follows the redirects), both sides transcribed live by the native client against the fake
// realtime server under Google's host name, the sound from PulseAudio's null sink (the microphone is
// its monitor remapped, the computer's sound the sink itself), and the real index program finding the
// meeting's words in its folder afterwards. Then a meeting whose folder the user removes while it
// runs: the main window's own rights over the meetings folder (which the browser suite's shell does
// not hold it to) decide whether its writers see the folder went and make it again. Then the meeting
// of scripts/try-meeting, whose tone the fake hears without words. Last, a meeting whose main
// window's web process is killed.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { processes, recordingWebProcess, ticksByThread } from "./processes";
import { keysToMain, untilClosed, type App } from "./appSession";
import type { FakeServices } from "./fakeServices";
import { HELPERS, recordingsSettled, signIn, startOnlineMeeting, startMeetingApp, type MeetingApp } from "./meetingApp";
import { sleep, STEPS_ONLY, until } from "./wait";

/** Kept after the run: the live view's screenshot. */
const ARTIFACTS = join(import.meta.dirname, "..", "..", "build", "artifacts");

let run: MeetingApp;
let fakes: FakeServices;
let app: App;

beforeAll(async () => {
  run = await startMeetingApp();
  ({ fakes, app } = run);
  await app.session.setTimeouts(120_000);
});

afterAll(async () => {
  await run?.stop();
});

/**
 * The side panel window shows the meeting (its name, both sides' dots, Stop), and its Screenshot
 * button runs the real screenshot tool, whose region xdotool drags until the tool has finished; the
 * picture lands in the meeting folder.
 */
async function panelFollowsAndTakesAScreenshot(): Promise<void> {
  const { session } = app;
  const windows = new Map<string, string>();
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    windows.set(await session.run<string>(`return location.pathname;`), handle);
  }
  const panel = windows.get("/panel.html");
  if (!panel) throw new Error(`no panel window among ${[...windows.keys()]}`);
  await session.switchTo(panel);
  const shown = await session.run<{ title: string; name: string; dots: string }>(`${HELPERS}
    await wait(() => button("Stop"), "the panel's Stop");
    await wait(() => button("Screenshot") && !button("Screenshot").disabled, "the panel's Screenshot");
    return { title: document.title, name: document.querySelector("header p[title]").textContent, dots: [...document.querySelectorAll("[data-leg]")].map((d) => d.dataset.leg).join(" ") };
  `);
  expect(shown).toEqual({ title: "Zemly — meeting", name: "Weekly sync", dots: "you them" });
  await session.run(`${HELPERS} button("Screenshot").click();`);
  const events = join(app.home, "Documents", "Zemly", "events");
  const shot = () => readdirSync(events).map((folder) => join(events, folder, "photo_01.png")).find((path) => existsSync(path));
  for (const deadline = Date.now() + 60_000; !shot(); ) {
    if (Date.now() > deadline) throw new Error("no screenshot in the meeting folder");
    execFileSync("xdotool", ["mousemove", "10", "10", "mousedown", "1", "mousemove", "200", "150", "mouseup", "1"]);
    await new Promise((r) => setTimeout(r, 300));
  }
  expect(readFileSync(shot()!).subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  await session.switchTo(windows.get("/index.html")!);
}

test("a meeting runs live through the fakes into its folder, and the index finds its words", async () => {
  const { session } = app;

  // Signing in: the sidebar's entry opens Settings; the provider's page goes to the stand-in browser.
  expect(await signIn(app)).toBe("Signed in as Ann Example · ann@acme.com");

  run.playSpeech();
  await startOnlineMeeting(app, "Weekly sync", "Agenda first");
  // The picture of the live view once the page has painted it.
  await session.run(`await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(painted, 500))));`);
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, "live-view.png"), await session.screenshot());
  // The pages are drawn without GPU compositing, so no web process runs software GL's render
  // threads: composited, each change of the live view (its level bars every frame) had the whole
  // window composited again.
  const threads = processes(app.home)
    .filter((p) => p.name.startsWith("WebKitWebProc"))
    .flatMap((p) => [...ticksByThread(p.pid).keys()]);
  expect(threads.length).toBeGreaterThan(0); // the web processes were found and read
  expect(threads.filter((name) => name.startsWith("llvmpipe"))).toEqual([]);
  await panelFollowsAndTakesAScreenshot();
  const live = await fakes.state();
  expect(live.connections).toBe(2);
  expect(live.liveAuthorizations.every((header) => /^Bearer access-\d+$/.test(header)), JSON.stringify(live)).toBe(true);

  // The fake transcribes each stretch of tone once the silence after it commits it ("samples=… fnv=…"),
  // so a caption of that shape shows that the sound went all the way; then the meeting's own words.
  await session.run(`${HELPERS}
    const heard = (leg) => [...document.querySelectorAll("[data-testid=captions] p")].some((p) => p.textContent.startsWith(leg + "samples="));
    await wait(() => heard("you") && heard("them"), "a caption of the tone on each side");
  `);
  await fakes.sendFinal(0, "Hello flamingo everyone");
  await fakes.sendFinal(1, "Hi there");
  await session.run(`${HELPERS}
    await wait(() => document.body.textContent.includes("Hello flamingo everyone") && document.body.textContent.includes("Hi there"), "the captions");
    const recap = await stopMeeting();
    await wait(() => recap.textContent.includes("transcript.txt"), "the recap's transcript row");
    button("Open folder ↗", recap).click();
    button("Close", recap).click();
    await wait(() => button("Start meeting"), "the meeting to end", 90000);
  `);
  const events = join(app.home, "Documents", "Zemly", "events");
  const [folder] = readdirSync(events);
  // The recap's Open folder reached the desktop's handler for folders with the meeting's folder.
  const opened = join(app.home, "opened.txt");
  for (const deadline = Date.now() + 30_000; !existsSync(opened); await new Promise((r) => setTimeout(r, 200))) {
    if (Date.now() > deadline) throw new Error("the folder handler was not run");
  }
  expect(readFileSync(opened, "utf8")).toBe(`${join(events, folder)}\n`);
  expect(folder).toMatch(/^weekly-sync_\d{4}-\d\d-\d\d_\d{6}$/);
  const at = (name: string) => join(events, folder, name);
  // The recorders append their last chunk after the meeting, apart from the rest.
  const recorded = (name: string) => existsSync(at(name)) && statSync(at(name)).size > 10_000;
  for (const deadline = Date.now() + 60_000; !(recorded("audio_you.mp3") && recorded("audio_them.mp3")); await new Promise((r) => setTimeout(r, 200))) {
    if (Date.now() > deadline) throw new Error(`no recordings in ${readdirSync(join(events, folder))}`);
  }
  const meeting = JSON.parse(readFileSync(at("meeting.json"), "utf8"));
  expect(meeting).toMatchObject({ schemaVersion: 2, name: "Weekly sync", dual: true, yourLang: "no", theirLang: "en", recordedBy: "zemly-kest" });
  expect(meeting.durationSeconds).toBeGreaterThan(0);
  const transcript = readFileSync(at("transcript.txt"), "utf8");
  expect(transcript).toMatch(/^# Meeting: Weekly sync\n-{40}\n/);
  const lines = transcript.split("\n").filter((line) => /^\[\d\d:\d\d:\d\d\] (YOU|THEM): /.test(line));
  for (const leg of ["YOU", "THEM"]) expect(lines.some((line) => line.includes(`] ${leg}: samples=`)), `${leg} in\n${transcript}`).toBe(true);
  const spoken = lines.filter((line) => !line.includes("samples=")).map((line) => line.slice(11));
  expect(spoken.sort()).toEqual(expect.arrayContaining([expect.stringMatching(/^(YOU|THEM): Hello flamingo everyone$/), expect.stringMatching(/^(YOU|THEM): Hi there$/)]));
  expect(new Set(spoken.map((line) => line.split(":")[0])).size, transcript).toBe(2);
  expect(readFileSync(at("notes.txt"), "utf8")).toMatch(/^\[\d\d:\d\d:\d\d\] Agenda first\n$/);
  for (const mp3 of ["audio_you.mp3", "audio_them.mp3"]) expect(statSync(at(mp3)).size, mp3).toBeGreaterThan(10_000);
  // The summary asks Google's REST name, which reaches the realtime fake and never answers: the
  // meeting still ends once the summary's time is up.
  const traceFile = join(app.home, "Documents", "Zemly", "logs", `${folder}.jsonl`);
  const trace = () => readFileSync(traceFile, "utf8").trim().split("\n").map((l) => JSON.parse(l) as { type: string; data: Record<string, unknown> });
  for (const deadline = Date.now() + 60_000; !trace().some((line) => line.type === "meeting_end"); await new Promise((r) => setTimeout(r, 200))) {
    if (Date.now() > deadline) throw new Error(`no meeting_end in the trace:\n${readFileSync(traceFile, "utf8")}`);
  }
  expect(trace()[0]).toMatchObject({ type: "session_start", data: { sessionName: folder } });
  expect(trace().find((line) => line.type === "meeting_end")?.data).toMatchObject({ reason: null, summaries: 0 });
  expect(existsSync(at("summary_no.txt"))).toBe(false);

  // The application's index program finds a word of the meeting in the new folder.
  const hit = await session.run<{ title: string; mark: string }>(`${HELPERS}
    button("Meetings", nav()).click();
    const box = await wait(() => document.querySelector('input[type="search"]'), "the search box");
    type(box, "flamingo");
    const hits = await wait(() => document.querySelector('ul[aria-label="Hits"] mark') && document.querySelector('ul[aria-label="Hits"]'), "the hits", 90000);
    return { title: hits.querySelector("li").textContent, mark: hits.querySelector("mark").textContent };
  `);
  expect(hit.mark).toBe("flamingo");
  expect(hit.title).toContain("Weekly sync");
}, 600_000);

/**
 * Signed in, with the sound playing, by the meeting before (run alone, a test signs in and plays
 * itself), and back on the home page with the meeting before cleared: it stays in the window (notes,
 * captions, recap) until Clear.
 */
async function readyForAnotherMeeting(): Promise<void> {
  const { session } = app;
  const signedOut = await session.run<boolean>(`${HELPERS}
    const signedIn = () => [...nav().querySelectorAll("button")].some((b) => b.title.startsWith("Signed in as"));
    return Boolean(await wait(() => nav() && (button("Not signed in", nav()) || signedIn()), "the account entry to settle") && !signedIn());
  `);
  if (signedOut) {
    await signIn(app);
    run.playSpeech();
  }
  await session.run(`${HELPERS}
    await clearMeeting();
    button("Home", nav()).click();
  `);
}

const eventsDir = () => join(app.home, "Documents", "Zemly", "events");
const meetingFolders = () => (existsSync(eventsDir()) ? readdirSync(eventsDir()) : []);

/** Whether both recordings in `folder` hold at least `bytes`. */
const recordingsHold = (folder: string, bytes = 1) => ["audio_you.mp3", "audio_them.mp3"].every((file) => existsSync(join(folder, file)) && statSync(join(folder, file)).size >= bytes);
/** 5 s of a recording: by then the watch of the meeting's folder, which looks every 3 s, knows the folder. */
const WATCHED_BYTES = 30_000;

/** Waits until the live view says that the meeting's folder `name` went and was made again (its watch looks every 3 s). */
async function untilMovedShown(name: string): Promise<void> {
  const moved = `The meeting's folder ${name} was moved or removed during the meeting. Zemly made it again and goes on writing there;`;
  let alerts: string[] = [];
  const shownAlerts = () => app.session.run<string[]>(`return [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent);`);
  await until(async () => (alerts = await shownAlerts()).some((line) => line.startsWith(moved)), () => `the live view to say the folder was made again, not ${JSON.stringify(alerts)}`, 60_000);
}

/** Starts a meeting with a note, after the one before; answers the name of the folder it makes, once made. */
async function meetingWithFolder(title: string): Promise<string> {
  await readyForAnotherMeeting();
  await startOnlineMeeting(app, title, "Agenda first");
  const prefix = `${title.toLowerCase().replaceAll(" ", "-")}_`;
  await until(() => meetingFolders().some((name) => name.startsWith(prefix)), "the meeting folder");
  return meetingFolders().find((name) => name.startsWith(prefix))!;
}

test("a meeting folder removed during the meeting is made again with each file whole, and the recap says what reached the disk", async () => {
  const { session } = app;
  const folder = join(eventsDir(), await meetingWithFolder("Removed folder"));
  const at = (name: string) => join(folder, name);
  const text = (name: string) => (existsSync(at(name)) ? readFileSync(at(name), "utf8") : "");
  // This meeting's two live sessions are the fake's latest.
  const sessions = (await fakes.state()).connections;
  await fakes.sendFinal(sessions - 2, "Before the folder went");
  await until(() => text("transcript.txt").includes("Before the folder went"), "the first line in transcript.txt", 60_000);
  await until(() => text("notes.txt").includes("Agenda first") && existsSync(at("meeting.json")) && recordingsHold(folder, WATCHED_BYTES), "the notes, meeting.json and 5 s of the recordings", 60_000);

  rmSync(folder, { recursive: true });
  await fakes.sendFinal(sessions - 1, "After it went");
  await session.run(`${HELPERS}
    await wait(() => document.querySelector("[data-testid=captions]").textContent.includes("After it went"), "the line after the removal");
    await addNote("Written after it went");
  `);
  // The recorders' next chunks find the folder gone as well.
  await until(() => recordingsHold(folder), "the recordings in the folder made again", 60_000);
  await until(() => text("notes.txt").includes("Written after it went"), "the second note in notes.txt", 60_000);
  // The live view says that the meeting is now in two places, and which is the new one.
  await untilMovedShown(folder.split("/").at(-1)!);

  const shown = await session.run<{ heading: string; alert: string | undefined; rows: string[]; notes: string }>(`${HELPERS}
    const recap = await stopMeeting();
    await wait(() => recap.textContent.includes("meeting.json"), "the recap's files", 90000);
    const notes = [...document.querySelectorAll("section p")].map((p) => p.textContent).find((t) => t.startsWith("notes"));
    return {
      heading: recap.querySelector("h2").textContent,
      alert: recap.querySelector('[role="alert"]')?.textContent,
      rows: [...recap.querySelectorAll("li")].map((li) => li.querySelector("span").textContent),
      notes,
    };
  `);
  // The transcript, notes and record are whole again; the recordings go on from the removal but
  // their start is not in the folder, which the recap says beside the files in the folder: the
  // folder went, not the disk.
  const name = folder.split("/").at(-1);
  expect(shown).toEqual({
    heading: "Meeting not fully saved",
    alert: `The meeting's folder was moved or removed during the meeting, and Zemly made ${name} again for the rest: what audio_you.mp3, audio_them.mp3 held before is where the folder went, what came after in ${name}.`,
    rows: ["transcript.txt", "notes.txt", "audio_you.mp3", "audio_them.mp3", "meeting.json"],
    notes: "notes.txt · saved",
  });
  await until(() => text("meeting.json").includes("endedAt"), "the final meeting.json", 60_000);
  expect(JSON.parse(text("meeting.json"))).toMatchObject({ name: "Removed folder", endedAt: expect.any(String) });
  const transcript = text("transcript.txt");
  expect(transcript).toMatch(/^# Meeting: Removed folder\n-{40}\n(\[\d\d:\d\d:\d\d\] (YOU|THEM): .*\n)+$/);
  expect(transcript).toMatch(/\] (YOU|THEM): Before the folder went\n(.*\n)*\[\d\d:\d\d:\d\d\] (YOU|THEM): After it went\n/);
  expect(text("notes.txt")).toMatch(/^\[\d\d:\d\d:\d\d\] Agenda first\n\[\d\d:\d\d:\d\d\] Written after it went\n$/);
  expect(meetingFolders().filter((name) => name.startsWith("removed-folder"))).toEqual([folder.split("/").at(-1)]);
}, STEPS_ONLY);

test("a meeting folder renamed during the meeting: the recap names both folders, and the Meetings list marks the renamed one as the meeting's first part", async () => {
  const { session } = app;
  const name = await meetingWithFolder("Renamed folder");
  await until(() => existsSync(join(eventsDir(), name, "meeting.json")) && recordingsHold(join(eventsDir(), name), WATCHED_BYTES), "meeting.json and 5 s of the recordings", 60_000);
  renameSync(join(eventsDir(), name), join(eventsDir(), "Budget talk"));
  await until(() => recordingsHold(join(eventsDir(), name)), "the recordings in the folder made again", 60_000);
  await untilMovedShown(name);

  const shown = await session.run<{ heading: string; alerts: string[] }>(`${HELPERS}
    const recap = await stopMeeting();
    await wait(() => recap.textContent.includes("meeting.json") && recap.querySelector("h2").textContent !== "Saving the meeting…", "the recap's files", 90000);
    return { heading: recap.querySelector("h2").textContent, alerts: [...recap.querySelectorAll('[role="alert"]')].map((a) => a.textContent) };
  `);
  expect(shown).toEqual({
    heading: "Meeting saved in two folders",
    alerts: [
      `The meeting's folder was renamed to Budget talk during the meeting, and Zemly made ${name} again for the rest: what audio_you.mp3, audio_them.mp3 held before is in Budget talk, what came after in ${name}.`,
    ],
  });

  const rows = await session.run<string[]>(`${HELPERS}
    button("Close", document.querySelector('[role="dialog"]')).click();
    button("Meetings", nav()).click();
    const rows = () => [...document.querySelectorAll('ul[aria-label="Meeting list"] > li')].map((li) => li.textContent);
    await wait(() => rows().some((row) => row.includes("First part of the meeting")), "the part marked in the list", 90000);
    return rows().filter((row) => row.startsWith("Renamed folder"));
  `);
  expect(rows.length, JSON.stringify(rows)).toBe(2);
  expect(rows.filter((row) => row.includes(`First part of the meeting in ${name}`)).length, JSON.stringify(rows)).toBe(1);
}, STEPS_ONLY);

// A calendar subject pasted as the title: longer than a file name may be, in Norwegian and Chinese.
// The folder takes the start of it, with the base letters of the accented ones; meeting.json and the
// transcript keep it whole.
test("a title longer than a file name may be: the meeting is saved whole, in a folder named by its start", async () => {
  const { session } = app;
  await readyForAnotherMeeting();
  const title = `Møte om økonomi 季度规划会议 ${"quarterly planning and budget review with the regional teams ".repeat(4)}`.trim();
  expect(title.length).toBeGreaterThan(250);
  await startOnlineMeeting(app, title, "Budget first");
  await fakes.sendFinal((await fakes.state()).connections - 2, "Numbers for the long title");
  await session.run(`${HELPERS}
    await wait(() => document.querySelector("[data-testid=captions]").textContent.includes("Numbers for the long title"), "the line");
    const recap = await stopMeeting();
    await wait(() => recap.textContent.includes("Meeting saved"), "the recap to say saved", 90000);
  `);
  const events = join(app.home, "Documents", "Zemly", "events");
  const names = readdirSync(events).filter((name) => name.startsWith("mote-om-okonomi-"));
  expect(names).toHaveLength(1);
  const [name] = names;
  expect(name).toMatch(/^mote-om-okonomi-quarterly-planning-and-budget-review-with-the-regional-teams(-[a-z]+)*_\d{4}-\d\d-\d\d_\d{6}$/);
  expect(Buffer.byteLength(name)).toBeLessThanOrEqual(120);
  const at = (file: string) => join(events, name, file);
  await until(() => existsSync(at("meeting.json")) && readFileSync(at("meeting.json"), "utf8").includes("endedAt"), "the meeting's end in meeting.json", 60_000);
  expect(JSON.parse(readFileSync(at("meeting.json"), "utf8"))).toMatchObject({ name: title, endedAt: expect.any(String) });
  const transcript = readFileSync(at("transcript.txt"), "utf8");
  expect(transcript.startsWith(`# Meeting: ${title}\n${"-".repeat(40)}\n`), transcript).toBe(true);
  expect(transcript).toMatch(/\] (YOU|THEM): Numbers for the long title\n/);
  expect(readFileSync(at("notes.txt"), "utf8")).toMatch(/^\[\d\d:\d\d:\d\d\] Budget first\n$/);
  await recordingsSettled(join(events, name));
  expect(existsSync(join(app.home, "Documents", "Zemly", "logs", `${name}.jsonl`))).toBe(true);
}, STEPS_ONLY);

// The meeting scripts/try-meeting holds: the fake hears the tone without words, as the script asks,
// and the lines the user types come back as captions. They stay in view, and the sides stay live past
// the watchdog's wait for words.
test("the tone heard without words leaves the typed lines in the captions, and both sides live", async () => {
  const { session } = app;
  await readyForAnotherMeeting();
  await fakes.blankFinals(true);
  try {
    await startOnlineMeeting(app, "Try it", "A first note");
    const { connections } = await fakes.state();
    await fakes.sendFinal(connections - 2, "Typed on my side");
    await fakes.sendFinal(connections - 1, "Typed on theirs");
    // Past the watchdog's 30 s without words after speech, with a second of tone every two seconds.
    await sleep(40_000);
    const shown = await session.run<{ lines: string[]; inView: boolean[]; dots: string }>(`${HELPERS}
      const box = document.querySelector("[data-testid=captions]");
      const lines = [...box.querySelectorAll("p")];
      const area = box.getBoundingClientRect();
      const inView = (line) => { const at = line.getBoundingClientRect(); return at.top >= area.top && at.bottom <= area.bottom; };
      return {
        lines: lines.map((line) => line.textContent.slice(line.querySelector("span")?.textContent.length ?? 0)),
        inView: lines.map(inView),
        dots: [...document.querySelectorAll("[data-leg]")].map((d) => d.dataset.leg + ":" + d.dataset.state).join(" "),
      };
    `);
    // The two sides' captions come in the order their finals arrive, which two connections do not fix.
    expect([...shown.lines].sort()).toEqual(["Typed on my side", "Typed on theirs"]);
    expect(shown.inView).toEqual([true, true]);
    expect(shown.dots).toBe("you:ok them:ok");
    expect((await fakes.state()).connections).toBe(connections); // no session restarted for want of words
    await session.run(`${HELPERS} await stopMeeting();`);
  } finally {
    await fakes.blankFinals(false);
  }
}, STEPS_ONLY);

// The last test: it ends the application. WebKitWebDriver ends its session with the killed web
// process, so what the page loaded again shows is the unit suite's; here its work on the disk shows.
test("a meeting whose main page's web process is killed: the helper and live text end, meeting.json gets its end from the moment the page ended, and Ctrl+Q quits", async () => {
  await readyForAnotherMeeting();
  await startOnlineMeeting(app, "Cut off", "Kept note");

  const events = join(app.home, "Documents", "Zemly", "events");
  await until(() => readdirSync(events).some((name) => name.startsWith("cut-off_")), "the meeting folder");
  const folder = join(events, readdirSync(events).find((name) => name.startsWith("cut-off_"))!);
  const at = (name: string) => join(folder, name);
  const text = (name: string) => (existsSync(at(name)) ? readFileSync(at(name), "utf8") : "");
  const helperRuns = () => processes(app.home).some((p) => p.name === "zemly-capture-h");
  await fakes.sendFinal((await fakes.state()).connections - 2, "Said before the kill");
  await until(
    () => text("transcript.txt").includes("Said before the kill") && text("notes.txt").includes("Kept note") && existsSync(at("audio_you.mp3")) && statSync(at("audio_you.mp3")).size > 0,
    "the transcript, the notes and a recorded chunk on disk",
    60_000,
  );
  expect(helperRuns()).toBe(true);
  const started = JSON.parse(text("meeting.json"));
  expect(started.endedAt).toBeUndefined();

  process.kill(recordingWebProcess(app.home), "SIGKILL");
  const killedAt = Date.now();

  await until(() => !helperRuns(), "the sound helper to end", 60_000);
  let live = await fakes.state();
  await until(async () => (live = await fakes.state()).ended === live.connections, () => `the live sessions to end: ${JSON.stringify(live)}`, 60_000);
  // The page loaded again completes the meeting's end: the moment the page ended, as the application tells it.
  await until(() => text("meeting.json").includes("endedAt"), () => `the meeting's end in meeting.json:\n${text("meeting.json")}`, 60_000);
  const ended = JSON.parse(text("meeting.json"));
  expect(ended).toMatchObject({ ...started, endedAt: expect.any(String), durationSeconds: expect.any(Number) });
  expect(Math.abs(Date.parse(ended.endedAt) - killedAt)).toBeLessThan(1_000);
  expect(ended.durationSeconds).toBe(Math.round((Date.parse(ended.endedAt) - Date.parse(started.startedAt)) / 1000));

  // Nothing is left running: Ctrl+Q quits at once.
  keysToMain("ctrl+q");
  await untilClosed();
}, STEPS_ONLY);
