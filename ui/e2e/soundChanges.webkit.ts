// The sound server's devices changing under a meeting in the real application, each side playing a
// tone of its own (./sidesMeeting.ts): the only microphone unplugged and plugged back, the call
// playing into an output that is not the default, an output's monitor as the default input, the
// microphone silent at Start, the sound server restarted. Each recording must hold its own side only, on one timeline with the other, and the
// recap must say what could not be recorded. Run on PulseAudio and on PipeWire (scripts/testenv
// run --pulse or --pipewire).
import { expect, test } from "vitest";
import { at, CALL_SINK, expectSides, holdMeeting, sidesForSuite, soundShown } from "./sidesMeeting";
import { ensure, MIC, microphones, moduleOf, pactl, restartServer, serverKind } from "./soundServer";

const sides = sidesForSuite();

test("the only microphone unplugged and plugged back: the microphone's side is silence meanwhile, never the call, and the recap says so", async () => {
  // Another microphone (one a suite before left behind) would be recorded as the default source meanwhile.
  expect(microphones(), "the microphones there").toEqual(["meeting_mic"]);
  // When the microphone was back, and when its tone played again: on a busy machine both come a
  // while after the 25 s asked.
  let plugged = 0;
  let back = 0;
  const held = await holdMeeting(sides(), "Unplugged", async (sinceLive) => {
    await at(sinceLive, 10);
    // A headset's output goes with its microphone; the sink this one hears is the test's own, and with
    // its tone playing it would be one more output, recorded as the computer's sound meanwhile.
    sides().speak(false);
    try {
      pactl("unload-module", moduleOf("meeting_mic")!);
      await at(sinceLive, 25);
    } finally {
      ensure("meeting_mic", ...MIC);
      plugged = sinceLive();
      pactl("set-default-source", "meeting_mic");
      sides().speak(true);
      back = sinceLive();
    }
    await at(sinceLive, 40);
  });
  // The microphone's tone starts anew when it is back: the markers' distance is measured anew after.
  expectSides(held, { holes: { you: [[10, back]] }, settling: [[back, back + 1]], missing: { you: plugged - 10 } });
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

test("\"System default\" chosen and an output's monitor the default input: the microphone is recorded and named, until it is made the default", async () => {
  // As set for recording the screen with its sound: a monitor is no microphone, and the one there stands in.
  pactl("set-default-source", `${CALL_SINK}.monitor`);
  const { app } = sides().run;
  const shown: Awaited<ReturnType<typeof soundShown>>[] = [];
  try {
    const held = await holdMeeting(sides(), "Monitor as the input", async (sinceLive) => {
      await at(sinceLive, 6);
      shown.push(await soundShown(app));
      pactl("set-default-source", "meeting_mic");
      await at(sinceLive, 10);
      shown.push(await soundShown(app));
      await at(sinceLive, 15);
    });
    expect(shown).toEqual([
      { you: "ok", them: "ok", notices: ["The system's default input is not a microphone. Zemly records “MeetingMic” instead."] },
      { you: "ok", them: "ok", notices: [] },
    ]);
    expectSides(held);
  } finally {
    pactl("set-default-source", "meeting_mic");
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
    await sides().replay();
    playing = sinceLive();
    await at(sinceLive, Math.max(30, playing + 15));
  });
  const away = back - 10;
  expectSides(held, { holes: { you: [[10, playing]], them: [[10, playing]] }, settling: [[10, playing]], missing: { you: away, them: away } });
}, 360_000);

// Not on PipeWire: pipewire-pulse takes a request to suspend a source and goes on delivering its sound.
test.skipIf(serverKind() === "pipewire")("a microphone silent at Start: the meeting starts with the computer's sound, the microphone's dot and words say its sound is missing until it comes, and its silence is counted", async () => {
  pactl("suspend-source", "meeting_mic", "1");
  let resumed = false;
  const { app } = sides().run;
  const shown: Awaited<ReturnType<typeof soundShown>>[] = [];
  try {
    const held = await holdMeeting(
      sides(),
      "Silent microphone",
      async (sinceLive) => {
        await at(sinceLive, 8);
        shown.push(await soundShown(app));
        await at(sinceLive, 10);
        pactl("suspend-source", "meeting_mic", "0");
        resumed = true;
        await at(sinceLive, 22);
        shown.push(await soundShown(app));
        await at(sinceLive, 25);
      },
      ["them"],
    );
    expect(shown).toEqual([
      { you: "silent", them: "ok", notices: ["No sound has come from your microphone for a few seconds: your side is recorded as silence until it comes."] },
      { you: "ok", them: "ok", notices: [] },
    ]);
    // The recordings start with the computer's first sound, somewhere in the start-up (the microphone
    // is waited for a second first): the microphone's silence reaches that much before the meeting went live.
    expectSides(held, { holes: { you: [[0, 10 + held.startup]] }, missing: { you: 10 } });
  } finally {
    if (!resumed) pactl("suspend-source", "meeting_mic", "0");
  }
}, 360_000);
