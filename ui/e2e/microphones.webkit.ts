// The Microphone list of the meeting setup in the real application: the sound server's sources that
// are no monitor, as devices come and go, two of the same description told apart by their names.
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, expect, test } from "vitest";
import { HELPERS, SINK, startSignedIn, stopSignedIn, type MeetingApp } from "./meetingApp";
import { until } from "./wait";

let run: MeetingApp;
const loaded: string[] = [];

beforeAll(async () => {
  run = await startSignedIn(() => undefined);
});

afterAll(async () => {
  for (const module of loaded) execFileSync("pactl", ["unload-module", module]);
  await stopSignedIn(run);
});

/** A microphone on the test sink's monitor; answers its module. */
function plugIn(name: string, description: string): string {
  const module = execFileSync("pactl", ["load-module", "module-remap-source", `master=${SINK}.monitor`, `source_name=${name}`, `source_properties=device.description=${description}`], { encoding: "utf8" }).trim();
  loaded.push(module);
  return module;
}

function unplug(module: string): void {
  execFileSync("pactl", ["unload-module", module]);
  loaded.splice(loaded.indexOf(module), 1);
}

test("the setup's microphones are the sound server's as they come and go, twins apart, the default first", async () => {
  const { app } = run;
  plugIn("zemly_twin_a", "TwinMic");
  const twinB = plugIn("zemly_twin_b", "TwinMic");
  await app.session.run(`${HELPERS}
    (await wait(() => button("Start meeting"), "the home page's Start meeting")).click();
    await wait(() => field("Meeting title"), "the meeting screen");
    (await wait(() => { const b = button("Start meeting"); return b && !b.disabled && b; }, "Start to be ready")).click();
    await wait(() => document.querySelector('[role="dialog"][aria-label="Meeting setup"]'), "the meeting setup");
  `);
  const listed = () => app.session.run<string[]>(`return [...document.querySelector('select[aria-label="Microphone"]').options].map((o) => o.value + "=" + o.textContent)`);
  await until(async () => (await listed()).some((entry) => entry.startsWith("zemly_twin_b=")), "the twins in the list");
  const shown = await listed();
  expect(shown[0]).toBe("=System default");
  expect(shown).toEqual(expect.arrayContaining(["zemly_twin_a=TwinMic (zemly_twin_a)", "zemly_twin_b=TwinMic (zemly_twin_b)", "meeting_mic=MeetingMic"]));
  expect(shown.filter((entry) => entry.includes(".monitor")), JSON.stringify(shown)).toEqual([]);

  unplug(twinB);
  plugIn("zemly_headset", "Headset");
  await until(async () => (await listed()).includes("zemly_headset=Headset"), "the headset plugged in");
  expect(await listed()).toContain("zemly_twin_a=TwinMic");
  expect((await listed()).some((entry) => entry.startsWith("zemly_twin_b="))).toBe(false);
}, 120_000);
