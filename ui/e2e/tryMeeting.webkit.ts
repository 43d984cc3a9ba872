// The meeting that scripts/try-meeting holds, in the real application: the tone plays into both
// sides and the fake hears it without words, as the script asks, while the lines the user types
// come back as captions. The typed lines stay in view, and the sides stay live past the watchdog's
// wait for words.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { App } from "./appSession";
import type { FakeServices } from "./fakeServices";
import { HELPERS, signIn, startOnlineMeeting, startMeetingApp, type MeetingApp } from "./meetingApp";
import { STEPS_ONLY } from "./wait";

let run: MeetingApp;
let fakes: FakeServices;
let app: App;

beforeAll(async () => {
  run = await startMeetingApp();
  ({ fakes, app } = run);
  await app.session.setTimeouts(120_000);
}, STEPS_ONLY);

afterAll(async () => {
  await run?.stop();
}, STEPS_ONLY);

test("the tone heard without words leaves the typed lines in the captions, and both sides live", async () => {
  await fakes.blankFinals(true);
  run.playSpeech();
  await signIn(app);
  await startOnlineMeeting(app, "Try it", "A first note");
  const { connections } = await fakes.state();
  await fakes.sendFinal(connections - 2, "Typed on my side");
  await fakes.sendFinal(connections - 1, "Typed on theirs");
  // Past the watchdog's 30 s without words after speech, with a second of tone every two seconds.
  await new Promise((pause) => setTimeout(pause, 40_000));
  const shown = await app.session.run<{ lines: string[]; inView: boolean[]; dots: string }>(`${HELPERS}
    const box = document.querySelector("[data-testid=captions]");
    const lines = [...box.querySelectorAll("p")];
    const area = box.getBoundingClientRect();
    return {
      lines: lines.map((line) => line.textContent.slice(line.querySelector("span")?.textContent.length ?? 0)),
      inView: lines.map((line) => { const at = line.getBoundingClientRect(); return at.top >= area.top && at.bottom <= area.bottom; }),
      dots: [...document.querySelectorAll("[data-leg]")].map((d) => d.dataset.leg + ":" + d.dataset.state).join(" "),
    };
  `);
  expect(shown.lines).toEqual(["Typed on my side", "Typed on theirs"]);
  expect(shown.inView).toEqual([true, true]);
  expect(shown.dots).toBe("you:ok them:ok");
  expect((await fakes.state()).connections).toBe(connections); // no session was restarted for want of words
}, STEPS_ONLY);
