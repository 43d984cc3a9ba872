// A meeting in the real application whose connections to the transcription vendor go quiet: the fake
// realtime server stops reading both sides' sessions and answers nothing, the connections left open,
// as on a network where nothing flows and nothing is reset. The sides give their dead sessions up and
// open new ones; the sound they had sent into the dead ones never reached the transcript, and the
// recap says about how much of each side that was.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { App } from "./appSession";
import type { FakeServices } from "./fakeServices";
import { HELPERS, signIn, startMeetingApp, startOnlineMeeting, type MeetingApp } from "./meetingApp";
import { until } from "./wait";

let run: MeetingApp;
let fakes: FakeServices;
let app: App;

beforeAll(async () => {
  run = await startMeetingApp();
  ({ fakes, app } = run);
  await app.session.setTimeouts(180_000);
});

afterAll(async () => {
  await run?.stop();
});

test("sound sent into connections where nothing flows is told as not transcribed, about as long as they were dead", async () => {
  expect(await signIn(app)).toBe("Signed in as Ann Example · ann@acme.com");
  run.playSpeech();
  await startOnlineMeeting(app, "Quiet network", "");
  await app.session.run(`${HELPERS}
    const heard = (leg) => [...document.querySelectorAll("[data-testid=captions] p")].some((p) => p.textContent.startsWith(leg + "samples="));
    await wait(() => heard("you") && heard("them"), "a caption of the tone on each side");
  `);
  const quietFrom = Date.now();
  await fakes.stopReading(0);
  await fakes.stopReading(1);
  await until(async () => (await fakes.state()).connections >= 4, "both sides to open new sessions", 120_000);
  const deadSeconds = (Date.now() - quietFrom) / 1000;

  const lines = await app.session.run<string[]>(`${HELPERS}
    const recap = await stopMeeting();
    await wait(() => recap.textContent.includes("transcript.txt"), "the recap's transcript row");
    return [...recap.querySelectorAll("p")].map((p) => p.textContent);
  `);
  const said = `dead for ${deadSeconds.toFixed(1)} s; the recap says:\n${lines.join("\n")}`;
  for (const side of ["your microphone", "the computer's sound"]) {
    const line = lines.find((text) => text.includes(`s of ${side} was not transcribed while the connection was gone`));
    expect(line, said).toBeDefined();
    // From the last caption before the connections went quiet to when each side gave its session up.
    const seconds = Number(/About ([\d.]+) s/.exec(line!)![1]);
    expect(seconds, said).toBeGreaterThan(deadSeconds * 0.6);
    expect(seconds, said).toBeLessThan(deadSeconds + 10);
  }
}, 600_000);
