// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { INITIAL_CAPTIONS, type CaptionState } from "../captions/state";
import { renderInShell } from "../screens.testing";
import { CaptionsPanel } from "./CaptionsPanel";
import { CountdownDialog, formatCountdown } from "./CountdownDialog";
import { SOUND_ARRIVING, type SoundHealth } from "../../../audio/soundHealth";
import { LegStatusDot } from "./LegStatusDot";
import { SoundNotices, soundNotices } from "./SoundNotices";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

type DotProps = { up: boolean | null; degraded: boolean; muted?: boolean; silent?: boolean };
const at = (ms: number) => act(() => vi.advanceTimersByTime(ms));

/** Steps of [time to wait, new inputs or none, the state expected after]. */
test.each([
  ["down then up within 3 s never shows down", { up: true, degraded: false }, [[0, { up: false, degraded: false }, "ok"], [3_000, { up: true, degraded: false }, "ok"], [10_000, null, "ok"]]],
  ["down for 4 s latches", { up: true, degraded: false }, [[0, { up: false, degraded: false }, "ok"], [3_999, null, "ok"], [1, null, "down"], [0, { up: true, degraded: false }, "ok"]]],
  ["never reported: ok for 15 s, then down", { up: null, degraded: false }, [[14_999, null, "ok"], [1, null, "down"]]],
  ["a recovered side keeps the diamond 4 s", { up: true, degraded: true }, [[0, null, "degraded"], [0, { up: true, degraded: false }, "degraded"], [3_999, null, "degraded"], [1, null, "ok"]]],
  ["down wins over muted, muted over degraded", { up: true, degraded: true, muted: true }, [[0, null, "muted"], [0, { up: false, degraded: true, muted: true }, "muted"], [4_000, null, "down"]]],
  ["no sound arriving wins over all, at once, and goes with the sound", { up: true, degraded: false }, [[0, { up: true, degraded: false, silent: true }, "silent"], [0, { up: false, degraded: false, muted: true, silent: true }, "silent"], [5_000, null, "silent"], [0, { up: true, degraded: false }, "ok"]]],
] as const)("%s", (_name, first, steps) => {
  const view = renderInShell(<LegStatusDot side="you" {...(first as DotProps)} />);
  const state = () => view.container.querySelector("[data-leg=you]")!.getAttribute("data-state");
  for (const [wait, next, expected] of steps) {
    if (next) view.rerender(<LegStatusDot side="you" {...(next as DotProps)} />);
    at(wait);
    expect(state()).toBe(expected);
  }
});

test("the dot says which side and how it is heard, with the mark hidden from assistive technology", () => {
  const view = renderInShell(<LegStatusDot side="them" up={true} degraded={false} />);
  expect(view.container.textContent).toBe("The call's sound: working");
  expect(view.container.querySelector("[aria-hidden=true]")).not.toBeNull();
  // The mute here is the user's own switch in the sound system, and the side goes on as silence.
  view.rerender(<LegStatusDot side="you" up={true} degraded={false} muted />);
  expect(view.container.querySelector("[data-leg=you]")!.getAttribute("title")).toBe("Microphone muted in your sound system (your own mute switch) — this side is recorded as silence until you unmute it.");
});

const health = (patch: Partial<SoundHealth>): SoundHealth => ({ ...SOUND_ARRIVING, ...patch });
const mic = { name: "alsa_input.usb-b", description: "USB Mic", chosen: false };

/** Rows: the sound's health, whether the sides are apart, whether a microphone was chosen (not the system's default input), the notices. */
test.each<[string, SoundHealth, boolean, boolean, string[]]>([
  ["sound arriving: nothing to say", SOUND_ARRIVING, true, true, []],
  ["both sides stalled: said once", health({ trouble: { you: "stalled", them: "stalled" } }), true, true, ["capture.live.soundStalled"]],
  ["the helper gone wins over no microphone", health({ trouble: { you: "helper", them: "helper" } }), true, true, ["capture.live.soundHelper"]],
  ["no microphone, and the server gone", health({ trouble: { you: "no-mic", them: "server" } }), true, true, ["capture.live.soundServer", "capture.live.noMic"]],
  ["one side: the computer's sound is in it", health({ trouble: { you: null, them: "stalled" } }), false, true, []],
  ["each side's sound missing: said for each", health({ trouble: { you: "missing", them: "missing" } }), true, true, ["capture.live.micMissing", "capture.live.computerMissing"]],
  ["another microphone than the chosen one", health({ mic }), true, true, ["capture.live.micInstead"]],
  ["a microphone standing in for a default input that is none", health({ mic }), true, false, ["capture.live.defaultNotMic"]],
  ["the system's default microphone recorded", health({ mic: { ...mic, chosen: true } }), true, false, []],
])("the live view says why sound is missing: %s", (_name, sound, dual, micChosen, keys) => {
  expect(soundNotices(sound, dual, micChosen).map((notice) => notice.key)).toEqual(keys);
});

test.each([
  [true, "The microphone you chose is not connected. Zemly records “USB Mic” instead."],
  [false, "The system's default input is not a microphone. Zemly records “USB Mic” instead."],
])("the microphone recorded instead is named (a microphone chosen: %s)", (micChosen, instead) => {
  renderInShell(<SoundNotices sound={health({ trouble: { you: "no-mic", them: null }, mic })} dual micChosen={micChosen} />);
  expect(screen.getAllByTestId("sound-notice").map((notice) => notice.textContent)).toEqual([
    "No microphone is connected: your side is recorded as silence until one is.",
    instead,
  ]);
});

test("the countdown shows 2:05 for 125 s and stops at 0:00; a new value restarts it", () => {
  expect([125, 59.9, -3, 3_600].map(formatCountdown)).toEqual(["2:05", "0:59", "0:00", "60:00"]);
  const props = { reason: "idle", onContinue: vi.fn(), onDismiss: vi.fn() };
  const view = renderInShell(<CountdownDialog {...props} secondsRemaining={125} />);
  const shown = () => screen.getByTestId("countdown").textContent;
  expect(shown()).toBe("2:05");
  expect(screen.getByText("No new speech detected for a while.")).toBeTruthy();
  at(5_000);
  expect(shown()).toBe("2:00");
  at(125_000);
  expect(shown()).toBe("0:00");
  view.rerender(<CountdownDialog {...props} reason="other" secondsRemaining={30} />);
  expect(shown()).toBe("0:30");
  expect(screen.queryByText("No new speech detected for a while.")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Keep going" }));
  fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
  expect([props.onContinue.mock.calls.length, props.onDismiss.mock.calls.length]).toEqual([1, 1]);
});

test("captions: translations at full strength with their language, source lines dimmed with their speaker, the interim line last", () => {
  const captions: CaptionState = {
    ...INITIAL_CAPTIONS,
    history: [
      { kind: "source", text: "Hei alle", ts: 1, speaker: "you" },
      { kind: "translation", text: "Hi all", ts: 2, lang: "en" },
      { kind: "source", text: "No speaker", ts: 3 },
    ],
    source: { text: "still talk", isFinal: false },
  };
  renderInShell(<CaptionsPanel captions={captions} isLive />);
  const lines = [...screen.getByTestId("captions").querySelectorAll("p")];
  expect(lines.map((p) => [p.textContent, p.className.includes("opacity-55")])).toEqual([
    ["youHei alle", true],
    ["enHi all", false],
    ["originalNo speaker", true],
    ["original · not final yet" + "still talk", false],
  ]);
  cleanup();
  renderInShell(<CaptionsPanel captions={{ ...INITIAL_CAPTIONS, sttDegraded: true }} isLive />);
  expect(screen.getByText("(awaiting speech)")).toBeTruthy();
  expect(screen.getByText("Some of what is said is not being written down right now.")).toBeTruthy();
  cleanup();
  renderInShell(<CaptionsPanel captions={INITIAL_CAPTIONS} isLive={false} />);
  expect(screen.queryByText("(awaiting speech)")).toBeNull();
});
