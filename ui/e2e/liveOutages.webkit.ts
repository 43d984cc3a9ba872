// Meetings in the real application whose connections to the transcription vendor fail on the wire,
// both sides transcribed by the native client against the fake realtime server. First connections
// that drop again and again: each time the fake cuts both sides' sessions (TCP closed, no close
// frame) and takes connects again at once; a session that brought captions worked, so each drop
// starts the back-off anew and both sides are back within moments, however many drops came before.
// Then connections that go quiet: the fake stops reading both sides' sessions and answers nothing,
// the connections left open, as on a network where nothing flows and nothing is reset; the sides
// give their dead sessions up and open new ones, and the recap says about how much of each side's
// sound went into the dead ones and never reached the transcript.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { App } from "./appSession";
import type { FakeServices } from "./fakeServices";
import { HELPERS, startOnlineMeeting, startSignedIn, stopSignedIn, type MeetingApp } from "./meetingApp";
import { until } from "./wait";

let run: MeetingApp;
let fakes: FakeServices;
let app: App;

beforeAll(async () => {
  run = await startSignedIn(() => undefined);
  ({ fakes, app } = run);
});

afterAll(async () => {
  await stopSignedIn(run);
});

/** Waits until each side shows a caption of the tone it did not show when this was asked. */
const newCaptions = () =>
  app.session.run(`${HELPERS}
    const count = (leg) => [...document.querySelectorAll("[data-testid=captions] p")].filter((p) => p.textContent.startsWith(leg + "samples=")).length;
    const before = { you: count("you"), them: count("them") };
    await wait(() => count("you") > before.you && count("them") > before.them, "a new caption of the tone on each side");
  `);

test("each drop of connections that brought captions has both sides back within moments", async () => {
  await startOnlineMeeting(app, "Shaky network", "");
  await newCaptions();
  const backAfter: number[] = [];
  for (let drop = 0; drop < 6; drop++) {
    const sessions = (await fakes.state()).connections;
    await fakes.outage(true);
    const cutAt = Date.now();
    await fakes.outage(false);
    await until(async () => (await fakes.state()).connections >= sessions + 2, `both sides to connect again after drop ${drop + 1}`, 60_000);
    backAfter.push((Date.now() - cutAt) / 1000);
    // The new sessions bring captions, so they count as working when the next drop comes.
    await newCaptions();
  }
  // Each drop's first retry goes at once (the next a second later, should the first meet the cut).
  // Without the fresh start the retries of later drops waited 1, 2, 4 and then 8 s.
  expect(backAfter.every((seconds) => seconds < 5), `sessions back ${backAfter.map((s) => s.toFixed(1)).join(", ")} s after the cut`).toBe(true);
  await app.session.run(`${HELPERS}
    button("Close", await stopMeeting()).click();
  `);
}, 600_000);

test("sound sent into connections where nothing flows is told as not transcribed, about as long as they were dead", async () => {
  await app.session.run(`${HELPERS}
    await clearMeeting();
    button("Home", nav()).click();
  `);
  await startOnlineMeeting(app, "Quiet network", "");
  await newCaptions();
  // This meeting's two sessions are the fake's latest.
  const sessions = (await fakes.state()).connections;
  const quietFrom = Date.now();
  await fakes.stopReading(sessions - 2);
  await fakes.stopReading(sessions - 1);
  await until(async () => (await fakes.state()).connections >= sessions + 2, "both sides to open new sessions", 120_000);
  const deadSeconds = (Date.now() - quietFrom) / 1000;

  const lines = await app.session.run<string[]>(`${HELPERS}
    const recap = await stopMeeting();
    await wait(() => recap.textContent.includes("transcript.txt"), "the recap's transcript row");
    const lines = [...recap.querySelectorAll("p")].map((p) => p.textContent);
    button("Close", recap).click();
    return lines;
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
