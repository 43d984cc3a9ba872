// A meeting in the real application where each side plays a tone of its own (./sides.ts), something
// changes under it while it runs, and then each recording is read second by second and set against
// the recap's words and meeting.json. The microphone is the test environment's meeting_mic, which
// hears the null sink zemly_test (the microphone's tone plays there); the computer's sound plays
// into the null sink call_out, the default output.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect } from "vitest";
import { appBinary } from "./appSession";
import { forgetSignIn, HELPERS, meetingTrace, recordingsSettled, signIn, startMeetingApp, startOnlineMeeting, type MeetingApp, type TraceLine } from "./meetingApp";
import { processes } from "./processes";
import { crossTalk, faults, markerDistances, sideOf, THEM_HZ, writeMarkedTone, YOU_HZ } from "./sides";
import { ensure, hold, MIC, pactl, playInto, serverProcesses } from "./soundServer";
import { sleep, until } from "./wait";

export const CALL_SINK = "call_out";

/** How long a null sink just made takes to play what is played into it (ms). */
const NEW_SINK_SILENT_MS = 2_100;

export interface SidesRun {
  run: MeetingApp;
  /** The computer's sound plays into `sink` from now on (a call app told to use another output). */
  playCallInto(sink: string): void;
  /**
   * The outputs and the microphone made again after a server restart took them, and both tones
   * started anew into them; answers once the tones play. The players reconnect by themselves as soon
   * as the server answers, but the server moves a stream that connected to the sink which was then its
   * default along with the default: the microphone's tone, played into the only sink a restarted
   * server has, would follow the default into the call's output.
   */
  replay(): Promise<void>;
  /** The microphone's tone stops, or starts anew. */
  speak(on: boolean): void;
  stop(): Promise<void>;
}

/** The computer's output and the microphone as the meetings start with them. */
function routeSides(): void {
  ensure(CALL_SINK, "module-null-sink", `sink_name=${CALL_SINK}`, "rate=48000", "channels=2");
  ensure("meeting_mic", ...MIC);
  pactl("set-default-sink", CALL_SINK);
  pactl("set-default-source", "meeting_mic");
}

/** An application signed in, with both tones playing; `env` adds to the application's environment. */
export async function startSides(env: Record<string, string> = {}): Promise<SidesRun> {
  const run = await startMeetingApp(undefined, undefined, { program: appBinary, env });
  const tones = { you: join(run.app.home, "you.raw"), them: join(run.app.home, "them.raw") };
  writeMarkedTone(tones.you, YOU_HZ);
  writeMarkedTone(tones.them, THEM_HZ);
  let you = () => undefined as void;
  let them = () => undefined as void;
  const playCallInto = (sink: string) => {
    them();
    them = playInto(sink, tones.them);
  };
  const speak = (on: boolean) => {
    you();
    you = on ? playInto("zemly_test", tones.you) : () => undefined;
  };
  const play = () => {
    routeSides();
    speak(true);
    playCallInto(CALL_SINK);
  };
  try {
    await run.app.session.setTimeouts(180_000);
    await signIn(run.app);
    play();
  } catch (error) {
    you();
    them();
    await run.stop();
    throw error;
  }
  return {
    run,
    playCallInto,
    async replay() {
      play();
      // A null sink made anew renders its first two seconds at once as it is made, before any stream
      // asks it for a shorter latency: what is played into it sounds only after them.
      await sleep(NEW_SINK_SILENT_MS);
    },
    speak,
    async stop() {
      you();
      them();
      try {
        await run.stop();
      } finally {
        // The environment as the other suites know it.
        const made = pactl("list", "short", "modules").split("\n").find((line) => line.includes(`sink_name=${CALL_SINK}`));
        if (made) pactl("unload-module", made.split("\t")[0]);
        ensure("meeting_mic", ...MIC);
        pactl("set-default-sink", "zemly_test");
        pactl("set-default-source", "meeting_mic");
      }
    },
  };
}

/**
 * Starts the application with both tones before the tests of the suite it is called in, and ends it
 * after them; `env` adds to the application's environment.
 */
export function sidesForSuite(env: Record<string, string> = {}): () => SidesRun {
  let sides: SidesRun | undefined;
  beforeAll(async () => {
    forgetSignIn();
    sides = await startSides(env);
  }, 180_000);
  afterAll(async () => {
    await sides?.stop();
    forgetSignIn();
  }, 180_000);
  return () => sides!;
}

/** What the meeting's view shows of its sound now: each side's dot and the notices' words. */
export function soundShown(app: MeetingApp["app"]): Promise<{ you: string | null; them: string | null; notices: string[] }> {
  return app.session.run(`
    const dot = (leg) => document.querySelector('[data-leg="' + leg + '"]')?.getAttribute("data-state") ?? null;
    return { you: dot("you"), them: dot("them"), notices: [...document.querySelectorAll('[data-testid="sound-notice"]')].map((n) => n.textContent) };
  `);
}

/** Sleeps until `seconds` since the meeting went live. */
export const at = (sinceLive: () => number, seconds: number) => sleep(Math.max(0, (seconds - sinceLive()) * 1000));

export interface Held {
  folder: string;
  trace: TraceLine[];
  recap: string;
  meeting: { startedAt: string; endedAt?: string; durationSeconds?: number };
  /** The meeting's running time as the test measured it, from both sides heard to Stop (s). */
  ranFor: number;
  /** From the setup's form being filled in to both sides heard (s): the meeting began in it. */
  startup: number;
  /** From the Stop to the recap (s): the meeting ended in it. */
  stopping: number;
}

/**
 * Holds a meeting: started from Home (waiting until `heard` sides are heard), `during` run with the
 * seconds since it went live, then stopped; answers once its files and meeting.json are final.
 */
export async function holdMeeting(sides: SidesRun, title: string, during: (sinceLive: () => number) => Promise<void>, heard = ["you", "them"]): Promise<Held> {
  const { app } = sides.run;
  const events = join(app.home, "Documents", "Zemly", "events");
  const before = new Set(existsSync(events) ? readdirSync(events) : []);
  // From Home, with the meeting before stopped (one a failed test left running) and its recap closed.
  await app.session.run(`${HELPERS}
    const status = document.querySelector('[role="status"]');
    if (status && button("Stop", status)) await stopMeeting(180000);
    const dialog = document.querySelector('[role="dialog"]');
    if (dialog) button("Close", dialog)?.click();
    await wait(() => !document.querySelector('[role="dialog"]'), "the recap to close");
    button("Home", nav()).click();
    await wait(() => button("Start meeting"), "the home page", 120000);
  `);
  const clicked = performance.now();
  await startOnlineMeeting(app, title, "", heard);
  const live = performance.now();
  const startup = (live - clicked) / 1000;
  const sinceLive = () => (performance.now() - live) / 1000;
  await during(sinceLive);
  const stopped = sinceLive();
  await app.session.run(`${HELPERS} await stopMeeting(180000);`);
  const recapShown = sinceLive();
  // The recap's words settle once the recordings' ends are counted.
  await sleep(3_000);
  const folder = readdirSync(events).find((name) => !before.has(name))!;
  await until(() => meetingTrace(app.home, folder).some((line) => line.type === "meeting_end"), "the meeting's end in the trace", 120_000);
  await recordingsSettled(join(events, folder));
  const meetingFile = join(events, folder, "meeting.json");
  const meeting = () => JSON.parse(readFileSync(meetingFile, "utf8")) as Held["meeting"];
  await until(() => meeting().durationSeconds !== undefined, "meeting.json's length", 60_000);
  const recap = await app.session.run<string>(`return document.querySelector('[role="dialog"]')?.textContent ?? ""`);
  return { folder: join(events, folder), trace: meetingTrace(app.home, folder), recap, meeting: meeting(), ranFor: stopped, startup, stopping: recapShown - stopped };
}

/** How long after a stop of the sound server the tones' players may take to play on (s). */
const PLAYERS_REFILL = 3;

/**
 * A test of a laptop's lid closed and opened: the application, the sound server and the tones' players
 * stopped `ms` 10 s into a meeting that then runs `after` seconds more. The recordings must hold each
 * side outside the stop and the recap must say the time they stood still, within `slack` seconds.
 */
export const lidClosed = (sides: () => SidesRun, ms: number, after: number, slack?: number) => async () => {
  const { home } = sides().run.app;
  let opened = 0;
  const held = await holdMeeting(sides(), "Lid closed", async (sinceLive) => {
    await at(sinceLive, 10);
    await hold([...processes(home).map((p) => p.pid), ...serverProcesses()], ms);
    opened = sinceLive();
    await at(sinceLive, opened + after);
  });
  const closed = opened - 10;
  // The tones' players wake with the server, whose sinks render the time they missed at once: a player's
  // buffer runs dry and plays silence until it is filled again, the player's doing, not lost sound.
  const refilled = opened + PLAYERS_REFILL;
  expectSides(held, { holes: { you: [[10, refilled]], them: [[10, refilled]] }, settling: [[10, refilled]], missing: { you: closed, them: closed }, slack });
};

export interface Expected {
  /** Stretches (s since live) when a side's sound could not be there: left out of the tone check. */
  holes?: { you?: [number, number][]; them?: [number, number][] };
  /**
   * Stretches where another side's tone is not the product's doing (a server made the devices again);
   * the tones start anew in them, so the markers' distance is measured anew after each.
   */
  settling?: [number, number][];
  /** The recap must say a side is missing about this many seconds (± `slack`). */
  missing?: { you?: number; them?: number };
  slack?: number;
}

const MARGIN = 1.5;

const outside = (from: number, to: number, holes: [number, number][]) => {
  // The seconds to check: [from, to) without the holes and a margin around each.
  const parts: [number, number][] = [];
  let at = from;
  for (const [a, b] of [...holes].sort((x, y) => x[0] - y[0])) {
    if (a - MARGIN > at) parts.push([at, a - MARGIN]);
    at = Math.max(at, b + MARGIN);
  }
  if (at < to) parts.push([at, to]);
  return parts;
};

/**
 * What the meeting's trace tells of its sound, in one line: each side's gaps summed, the helper's
 * other events with the time they came, and each recording's sound against the wall clock at its stop.
 */
function soundTold(trace: TraceLine[]): string {
  const gaps = { you: [0, 0], them: [0, 0] };
  const events: string[] = [];
  for (const { t, type, data } of trace) {
    const side = data?.side === "you" || data?.side === "them" ? data.side : undefined;
    if (type === "system_audio" && data?.event === "gap" && side) {
      gaps[side][0] += Number(data.seconds);
      gaps[side][1] += 1;
    } else if (type === "system_audio" && !["started", "mic", "gap"].includes(String(data?.event))) {
      events.push(`${t.slice(11, 22)} ${JSON.stringify(data)}`);
    } else if (type === "recording" && data?.at === "stop") {
      events.push(`${String(data.target)}: ${String(data.soundSeconds)} s of sound in ${String(data.wallSeconds)} s`);
    }
  }
  const summed = (side: "you" | "them") => `${side} ${gaps[side][0].toFixed(3)} s in ${gaps[side][1]}`;
  return [`gaps: ${summed("you")}, ${summed("them")}`, ...events].join("; ");
}

/**
 * Each recording second by second (its own tone there outside the holes, the other side's tone never),
 * the markers of both sides as far apart as at the start, the files as long as the meeting, its length
 * from the meeting's running time, and the recap's words: "Meeting saved with sound missing" with each
 * side's loss when a recording is short, never "✓ Meeting saved" then.
 */
export function expectSides(held: Held, expected: Expected = {}): void {
  const you = sideOf(join(held.folder, "audio_you.mp3"), YOU_HZ, THEM_HZ);
  const them = sideOf(join(held.folder, "audio_them.mp3"), THEM_HZ, YOU_HZ);
  const duration = held.meeting.durationSeconds ?? Number.NaN;
  // Said with each failure, the figures first, as CI shows only a failure's first lines: what was
  // measured, what the meeting's sound went through by its trace, then the recap's words.
  const sound = soundTold(held.trace);
  const said = (what: unknown) =>
    [JSON.stringify({ ...(what as object), you: you.length, them: them.length, duration, ranFor: held.ranFor, startup: held.startup, stopping: held.stopping }), sound, held.recap].join("\n");
  // The meeting's length is its running time, whatever the wall clock did: from its start, somewhere
  // in the set-up, to the Stop.
  const longest = held.ranFor + held.startup + held.stopping;
  expect(duration, said({ meeting: held.meeting })).toBeGreaterThanOrEqual(held.ranFor - 1.5);
  expect(duration, said({ meeting: held.meeting })).toBeLessThanOrEqual(longest + 1.5);
  for (const [name, side, holes] of [["you", you, expected.holes?.you ?? []], ["them", them, expected.holes?.them ?? []]] as const) {
    // The recording covers the meeting from its first sound, what could not be recorded counted in it as silence.
    expect(side.length, said({ side: name })).toBeGreaterThanOrEqual(held.ranFor - 2);
    expect(side.length, said({ side: name })).toBeLessThanOrEqual(longest + 2);
    const wrong = outside(1, side.length - 1, [...holes]).flatMap(([from, to]) => faults(side, from, to));
    expect(wrong, said({ side: name })).toEqual([]);
    const settling = expected.settling ?? [];
    const crossed = crossTalk(side, 0, side.length).filter((s) => !settling.some(([a, b]) => s >= a - MARGIN && s < b + MARGIN));
    expect(crossed, said({ side: name, "seconds with the other side's tone": crossed })).toEqual([]);
  }
  // Both sides on one timeline: their markers keep the distance they had at the start, and after each
  // settling stretch the distance the tones started anew with. Where a side's sound could not be there,
  // the edges of its silence are no markers.
  const holes = [...(expected.holes?.you ?? []), ...(expected.holes?.them ?? [])];
  const heard = (at: number) => !holes.some(([a, b]) => at >= a - MARGIN && at < b + MARGIN);
  for (const [from, to] of outside(0, you.length, expected.settling ?? [])) {
    const distances = markerDistances({ ...you, markers: you.markers.filter(({ at }) => at >= from && at < to && heard(at)) }, them);
    // Markers every 1.1 to 2.1 s, each told by the three stretches after it: the shortest stretch,
    // before something happens at 10 s, holds at least three told.
    expect(distances.length, said({ distances, from, to })).toBeGreaterThan(2);
    for (const d of distances) expect(Math.abs(d - distances[0]), said({ distances, from, to })).toBeLessThanOrEqual(0.1);
  }
  const lines = { you: /About ([\d.]+) s of your microphone could not be recorded\./, them: /About ([\d.]+) s of the computer's sound could not be recorded\./ };
  const missing = expected.missing ?? {};
  if (missing.you === undefined && missing.them === undefined) {
    expect(held.recap, said({})).toContain("✓ Meeting saved");
    return;
  }
  expect(held.recap, said({})).toContain("Meeting saved with sound missing");
  expect(held.recap, said({})).not.toContain("✓ Meeting saved");
  for (const side of ["you", "them"] as const) {
    const seconds = missing[side];
    if (seconds === undefined) continue;
    const found = lines[side].exec(held.recap);
    expect(found, said({ side })).not.toBeNull();
    expect(Math.abs(Number(found![1]) - seconds), said({ side })).toBeLessThanOrEqual(expected.slack ?? 3);
  }
}
