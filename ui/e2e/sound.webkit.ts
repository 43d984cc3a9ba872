// The computer's sound at the end of a meeting in the real application: an online meeting against the
// fakes with a steady tone on PulseAudio's null sink, stopped a few seconds after both sides are
// heard. All the sound the system-sound bridge relayed before the helper stopped must be in
// audio_them.mp3, and the meeting's trace must say how much that was and that none was lost.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { forgetSignIn, HELPERS, meetingTrace, recordingsSettled, signIn, startMeetingApp, startOnlineMeeting, STEADY, type MeetingApp } from "./meetingApp";
import { toneIn } from "./sound";
import { sleep, until } from "./wait";

let run: MeetingApp;

beforeAll(async () => {
  forgetSignIn();
  run = await startMeetingApp();
  await run.app.session.setTimeouts(120_000);
});

afterAll(async () => {
  await run?.stop();
  forgetSignIn();
});

test("a meeting stopped soon after both sides are heard keeps in audio_them.mp3 all the computer's sound the bridge relayed", async () => {
  const { app } = run;
  await signIn(app);
  run.routeSound();
  run.playTone("steady.wav", STEADY);
  await startOnlineMeeting(app, "Short", "");
  await sleep(3_000);
  await app.session.run(`${HELPERS}
    await stopMeeting();
  `);

  const events = join(app.home, "Documents", "Zemly", "events");
  const [folder] = readdirSync(events);
  const them = join(events, folder, "audio_them.mp3");
  const trace = () => meetingTrace(app.home, folder);
  const found = (type: string, key: string, value: string) => trace().find((line) => line.type === type && line.data?.[key] === value)?.data;
  await until(() => Boolean(found("system_audio", "event", "relayed") && found("system_sound", "at", "drained")), "the bridge's and the player's figures in the trace", 90_000);
  await recordingsSettled(join(events, folder), ["audio_them.mp3"]);
  const relayed = Number(found("system_audio", "event", "relayed")!.bytes) / 2 / 24_000;
  const drained = found("system_sound", "at", "drained")!;
  const recorded = toneIn(them);
  const said = JSON.stringify({ relayed, drained, recorded, trace: trace().filter((l) => ["system_audio", "system_sound", "recording"].includes(l.type)) });
  expect(relayed, said).toBeGreaterThan(1);
  expect([found("system_audio", "event", "relayed")!.droppedBytes, drained.lostSeconds, drained.seconds], said).toEqual([0, 0, Math.round(relayed * 100) / 100]);
  // Everything relayed is tone (it played before the meeting began); the file's edges blur a little.
  expect(recorded.tone, said).toBeGreaterThanOrEqual(relayed - 0.3);
  expect(recorded.holes, said).toEqual([]);
});
