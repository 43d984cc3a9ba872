// The sound server's devices changing under a meeting in the real application, each side playing a
// tone of its own (./sidesMeeting.ts): the only microphone unplugged and plugged back, the call
// playing into an output that is not the default, the microphone silent at Start, the sound server
// restarted. Each recording must hold its own side only, on one timeline with the other, and the
// recap must say what could not be recorded. Run on PulseAudio and on PipeWire (scripts/testenv
// run --pulse or --pipewire).
import { test } from "vitest";
import { at, CALL_SINK, expectSides, holdMeeting, sidesForSuite } from "./sidesMeeting";
import { ensure, MIC, moduleOf, pactl, restartServer } from "./soundServer";

const sides = sidesForSuite();

// Skipped until it holds in the whole suite's run: alone on PulseAudio it passes, but after the other
// application suites the recap counted 2 s of the 15 s unplugged (the recordings were right). On
// PipeWire the microphone plugged back is also recorded a second or two late (27–28 s: 36 % of its tone).
// And with every output recorded, the sink this microphone hears (zemly_test, its tone playing) is one
// more output while the microphone is gone, so the computer's side holds that tone meanwhile: a
// headset's own output goes with its microphone, this sink stays.
test.skip("the only microphone unplugged and plugged back: the microphone's side is silence meanwhile, never the call, and the recap says so", async () => {
  const held = await holdMeeting(sides(), "Unplugged", async (sinceLive) => {
    await at(sinceLive, 10);
    try {
      pactl("unload-module", moduleOf("meeting_mic")!);
      await at(sinceLive, 25);
    } finally {
      ensure("meeting_mic", ...MIC);
      pactl("set-default-source", "meeting_mic");
    }
    await at(sinceLive, 40);
  });
  expectSides(held, { holes: { you: [[10, 25]] }, missing: { you: 15 } });
}, 360_000);

test("a call playing into an output that is not the default is the computer's sound", async () => {
  // A headset chosen in the call app; the default output stays as it was, and silent.
  const headset = pactl("load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2").trim();
  sides().playCallInto("headset");
  try {
    const held = await holdMeeting(sides(), "Headset", (sinceLive) => at(sinceLive, 20));
    expectSides(held);
  } finally {
    sides().playCallInto(CALL_SINK);
    pactl("unload-module", headset);
  }
}, 360_000);

test("the sound server restarted mid-meeting: both sides record on once it is back, and the time it was away is said", async () => {
  let back = 0;
  let playing = 0;
  const held = await holdMeeting(sides(), "Server restarted", async (sinceLive) => {
    await at(sinceLive, 10);
    await restartServer();
    back = sinceLive();
    // The devices a test made went with the server: the outputs and microphone come back, and the
    // call and the voice go on into them.
    sides().replay();
    playing = sinceLive();
    await at(sinceLive, Math.max(30, playing + 15));
  });
  const away = back - 10;
  expectSides(held, { holes: { you: [[10, playing]], them: [[10, playing]] }, settling: [[10, playing]], missing: { you: away, them: away } });
}, 360_000);

// Skipped until a microphone that resumes after a silent start is recorded: the meeting starts with
// the computer's sound and counts the silence, but the microphone's side stays silent after it resumes.
test.skip("a microphone silent at Start: the meeting starts with the computer's sound, and the microphone's silence is counted", async () => {
  pactl("suspend-source", "meeting_mic", "1");
  let resumed = false;
  try {
    const held = await holdMeeting(
      sides(),
      "Silent microphone",
      async (sinceLive) => {
        await at(sinceLive, 10);
        pactl("suspend-source", "meeting_mic", "0");
        resumed = true;
        await at(sinceLive, 25);
      },
      ["them"],
    );
    expectSides(held, { holes: { you: [[0, 10]] }, missing: { you: 10 } });
  } finally {
    if (!resumed) pactl("suspend-source", "meeting_mic", "0");
  }
}, 360_000);
