// The application's own processes stopping under a meeting, each side playing a tone of its own
// (./sidesMeeting.ts): the capture helper killed, alone and with the sound server, the helper held up
// 30 s, the application and the sound server stopped for a minute (a laptop's lid closed and opened).
// Each recording must hold its own side only, on one timeline with the other, as long as the meeting
// ran, and the recap must say what could not be recorded.
import { expect, test } from "vitest";
import { processes } from "./processes";
import { at, expectSides, holdMeeting, lidClosed, sidesForSuite, soundShown } from "./sidesMeeting";
import { hold, restartServer, serverKind } from "./soundServer";
import { until } from "./wait";

/** The capture helper of the application in `home` ("zemly-capture-helper" is cut to 15 characters in /proc). */
const helpers = (home: string) => processes(home).filter((p) => p.name === "zemly-capture-h").map((p) => p.pid);

const sides = sidesForSuite();

test("the capture helper killed mid-meeting is started again at once and the meeting records on", async () => {
  const { home } = sides().run.app;
  const held = await holdMeeting(sides(), "Helper killed", async (sinceLive) => {
    await at(sinceLive, 10);
    const running = helpers(home);
    expect(running.length, "a capture helper running").toBeGreaterThan(0);
    for (const helper of running) process.kill(helper, "SIGKILL");
    await at(sinceLive, 30);
  });
  // What the helper had not handed over when it was killed, and the moment a new one takes to
  // start, is missing from both sides and said: up to three seconds (tenths of one on PipeWire, whose
  // streams start at once).
  expectSides(held, { holes: { you: [[10, 13]], them: [[10, 13]] }, missing: { you: 1.5, them: 1.5 }, slack: 1.5 });
}, 360_000);

test("the capture helper killed while the sound server restarts is started again until the server is back, and the meeting records on", async () => {
  const { app } = sides().run;
  const { home } = app;
  const dotsAre = (state: string) => async () => {
    const { you, them } = await soundShown(app);
    return you === state && them === state;
  };
  let back = 0;
  let playing = 0;
  const held = await holdMeeting(sides(), "Helper and server killed", async (sinceLive) => {
    await at(sinceLive, 10);
    const restarted = restartServer();
    // Killed once the page shows the server gone (the helper said so): what a helper said of the
    // server must not outlast it.
    await until(dotsAre("silent"), "the server's absence shown", 10_000);
    for (const helper of helpers(home)) process.kill(helper, "SIGKILL");
    await restarted;
    back = sinceLive();
    // The devices the test made went with the server: made again, the tones played anew into them.
    await sides().replay();
    playing = sinceLive();
    await until(dotsAre("ok"), "both dots working again", 15_000);
    await at(sinceLive, Math.max(30, playing + 15));
  });
  const said = held.trace.filter((line) => line.type === "system_audio").map((line) => line.data?.event);
  expect(said.slice(0, said.indexOf("helper-ended")), JSON.stringify(said)).toContain("server-lost");
  expect(said.slice(0, said.indexOf("helper-ended")), JSON.stringify(said)).not.toContain("server-back");
  // Away: the server's absence, and up to the longest pause between two starts of the helper (1 s)
  // after it is back.
  const away = back - 10;
  const recording = playing + 1;
  expectSides(held, { holes: { you: [[10, recording]], them: [[10, recording]] }, settling: [[10, recording]], missing: { you: away, them: away }, slack: 4 });
}, 360_000);

test("the capture helper held up 30 s loses nothing", async () => {
  const { home } = sides().run.app;
  const held = await holdMeeting(sides(), "Helper held", async (sinceLive) => {
    await at(sinceLive, 5);
    await hold(helpers(home), 30_000);
    await at(sinceLive, 45);
  });
  expectSides(held);
}, 360_000);

// Not on PulseAudio: when the helper and the server go on together, PulseAudio may answer the helper's
// measurements only after its sinks have rendered the minute they missed (in about one run in seven of
// the helper's own test), and then a stopped server cannot be told from a held-up helper (the recap
// once said about 20 s of the microphone for the minute); and the streams made anew there deliver
// about 2 s late, a hole beyond the stop (counted: 60 and 62 s said in a run that told the stop).
// The tones' players are paced by the server: how much of each tone it takes when it goes on is the
// players' doing, so the markers' distance is measured anew after the stop; the helper's own tests show
// the sides together after it with one sound heard on both.
test.skipIf(serverKind() !== "pipewire")("the application and the sound server stopped for a minute, as a lid closed and opened: the minute is said, the rest recorded", lidClosed(sides, 60_000, 15), 480_000);
