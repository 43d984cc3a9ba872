import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { makeT } from "../text/locale";
import { CARD_TIMEOUT_MS, CardModel, cardTitle, type CardPrompt } from "./cardModel";

const t = makeT("en");
const mic: CardPrompt = { kind: "meeting", key: "us.zoom", name: "Zoom", source: "mic", event: null };
const linked: CardPrompt = { kind: "browser", key: "chrome", name: "Chrome", source: "mic", event: { id: "ev1", title: "Standup", conference: "meet" } };
const calendar: CardPrompt = { kind: "meeting", key: "calendar:ev2", name: "", source: "calendar", event: { id: "ev2", title: "Review", conference: "zoom" } };

let sent: [string, unknown][];
let model: CardModel;
beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  model = new CardModel((event, payload) => sent.push([event, payload]));
});
afterEach(() => void vi.useRealTimers());

test("15 s without an answer sends closed with the key and empties the card; a new prompt restarts the time", () => {
  model.show(mic);
  vi.advanceTimersByTime(CARD_TIMEOUT_MS - 1000);
  model.show(linked);
  vi.advanceTimersByTime(CARD_TIMEOUT_MS - 1);
  expect(sent).toEqual([]);
  vi.advanceTimersByTime(1);
  expect(sent).toEqual([["detect:closed", { key: "chrome", eventId: "ev1" }]]);
  expect(model.get()).toBeNull();
});

test("hiding sends nothing, not even later", () => {
  model.show(mic);
  model.hide();
  vi.advanceTimersByTime(CARD_TIMEOUT_MS * 2);
  expect(sent).toEqual([]);
});

test("answers carry the key, the event id when linked, and the name for mute; calendar prompts cannot mute", () => {
  model.show(linked);
  model.start();
  model.show(mic);
  model.mute();
  model.show(calendar);
  model.mute();
  model.notNow();
  model.notNow(); // the card is empty: nothing more
  expect(sent).toEqual([
    ["detect:start", { key: "chrome", eventId: "ev1" }],
    ["detect:mute", { key: "us.zoom", name: "Zoom" }],
    ["detect:not-now", { key: "calendar:ev2", eventId: "ev2" }],
  ]);
});

test.each([
  [mic, "Zoom call detected"],
  [linked, "Standup (Meet)"],
  [{ ...linked, kind: "meeting" }, "Standup (Chrome)"],
  [calendar, "Review starts in a minute"],
  [{ ...mic, kind: "other", name: "Recorder" }, "Recorder is using your microphone"],
  [{ ...mic, kind: "browser", name: "Firefox" }, "Firefox is using your microphone"],
] as [CardPrompt, string][])("title %#: %s", (prompt, title) => {
  expect(cardTitle(prompt, t)).toBe(title);
});
