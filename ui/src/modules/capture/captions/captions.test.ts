import { describe, expect, test } from "vitest";
import { createCaptionBus } from "./bus";
import { applyCaption, endReasonLabel, initialCaptionModel, type CaptionModel } from "./state";

const run = (messages: object[], keep = true, model: CaptionModel = initialCaptionModel()) =>
  messages.reduce<CaptionModel>((m, message) => applyCaption(m, JSON.stringify(message), keep, 1_000), model).state;

const final = (text: string, id?: number, speaker?: string) => ({ type: "transcript", text, isFinal: true, ...(id ? { id, ts: 5 } : {}), ...(speaker ? { speaker } : {}) });
const interim = (text: string, speaker?: string) => ({ type: "transcript", text, isFinal: false, ...(speaker ? { speaker } : {}) });

describe("the caption reducer", () => {
  test.each([
    ["the same id twice is one line", [final("Hello", 1), final("Hello again", 1)], { finalsCount: 1, texts: ["Hello"] }],
    ["without ids, a repeat is taken once, and again after another line", [final("A"), final(" A "), final("B"), final("A")], { finalsCount: 3, texts: ["A", "B", "A"] }],
    ["a blank final is not a line", [final("  ", 4)], { finalsCount: 0, texts: [] }],
  ])("%s", (_, messages, expected) => {
    const state = run(messages);
    expect(state.finalsCount).toBe(expected.finalsCount);
    expect(state.history.map((e) => e.text)).toEqual(expected.texts);
  });

  test("the current line follows every transcript; entries keep id, ts and the two speakers only", () => {
    const state = run([final("Hi", 7, "them"), interim("so", "robot")]);
    expect(state.history).toEqual([{ kind: "source", text: "Hi", ts: 5, id: 7, speaker: "them" }]);
    expect(state.source).toEqual({ text: "so", isFinal: false, id: undefined, ts: undefined, speaker: undefined });
    expect(run([final("no id")]).history[0]).toEqual({ kind: "source", text: "no id", ts: 1_000 });
  });

  test("a partial line that shrinks below half of the previous one of the same side counts as an orphan drop", () => {
    expect(run([interim("a long partial line", "you"), interim("a lo", "you")]).orphanInterimDrops).toBe(1);
    expect(run([interim("a long partial line", "you"), interim("a lo", "them")]).orphanInterimDrops).toBe(0);
    expect(run([interim("a long partial line"), final("a"), interim("b")]).orphanInterimDrops).toBe(0);
  });

  test.each([
    ["degraded without a speaker, recovered for you: still degraded", [{ type: "stt_degraded" }, { type: "stt_recovered", speaker: "you" }], true, 1],
    ["degraded for you twice is one episode", [{ type: "stt_degraded", speaker: "you" }, { type: "stt_degraded", speaker: "you" }], true, 1],
    ["degraded, recovered, degraded: two episodes", [{ type: "stt_degraded", speaker: "them" }, { type: "stt_recovered", speaker: "them" }, { type: "stt_degraded", speaker: "you" }], true, 2],
    ["a recovery without a speaker clears only the unattributed flag", [{ type: "stt_degraded", speaker: "you" }, { type: "stt_recovered" }], true, 1],
  ])("%s", (_, messages, degraded, episodes) => {
    const state = run(messages);
    expect([state.sttDegraded, state.sttDegradedEpisodes]).toEqual([degraded, episodes]);
  });

  test("translations: kept ones become entries with their source ids; a blank one blanks its language; unkept ones only count", () => {
    const messages = [
      { type: "translated", lang: "de", text: " Hallo ", source_ids: [1, "x", 2] },
      { type: "translated", lang: "de", text: "Hallo" },
      { type: "translated", lang: "de", text: "  " },
    ];
    const kept = run(messages);
    expect(kept.history).toEqual([{ kind: "translation", text: "Hallo", ts: 1_000, lang: "de", sourceIds: [1, 2] }]);
    expect([kept.translations, kept.translationFrames]).toEqual([{ de: "" }, 3]);
    const unkept = run(messages, false);
    expect([unkept.history, unkept.translations, unkept.translationFrames]).toEqual([[], {}, 3]);
  });

  test("phases, summaries and the end reason; junk is ignored", () => {
    const state = run([{ type: "stream_ended" }, { type: "summary", lang: "no", text: "S" }, { type: "summary", lang: "no", text: "S" }, { type: "summary", lang: 1, text: "x" }, { type: "event_end", reason: "stt_lost" }, { type: "other" }]);
    expect([state.phase, state.summaries.length, state.endReason]).toEqual(["ended", 2, "stt_lost"]);
    const model = initialCaptionModel();
    for (const junk of ["not json", "[1]", "null", "42"]) expect(applyCaption(model, junk, true, 0)).toBe(model);
    expect([endReasonLabel(null), endReasonLabel("stt_lost"), endReasonLabel("idle")]).toEqual([null, "stt_lost", "other"]);
  });

  test("501 finals keep lines 2 to 501", () => {
    const state = run(Array.from({ length: 501 }, (_, k) => final(`line ${k + 1}`, k + 1)));
    expect([state.history.length, state.history[0].text, state.history.at(-1)!.text, state.finalsCount]).toEqual([500, "line 2", "line 501", 501]);
  });
});

describe("the caption bus", () => {
  test("a late subscriber gets the kept messages in order, then what is new; never an old partial line", () => {
    const bus = createCaptionBus(() => new Date(2026, 2, 5, 9, 4, 7).getTime());
    bus.reset(true);
    bus.push({ leg: "you", kind: "interim", text: "Hel" });
    bus.push({ leg: "you", kind: "final", text: " Hello " });
    bus.push({ leg: "them", kind: "final", text: "   " });
    bus.push({ leg: "them", kind: "degraded", text: "Lost the connection" });
    bus.push({ leg: "them", kind: "closed", text: "" });
    bus.streamEnded();
    const seen: unknown[] = [];
    bus.subscribe((text) => seen.push(JSON.parse(text)));
    bus.summary("no", "Sum");
    expect(seen).toEqual([
      { type: "transcript", text: " Hello ", isFinal: true, id: 1, ts: new Date(2026, 2, 5, 9, 4, 7).getTime(), speaker: "you" },
      { type: "stt_degraded", speaker: "them" },
      { type: "stream_ended" },
      { type: "summary", lang: "no", text: "Sum" },
    ]);
    expect(bus.finals()).toEqual([{ ts: "09:04:07", text: "Hello", speaker: "you" }]);
  });

  test("reset starts a new generation with ids from 1 and nothing to replay; in the room there is no speaker", () => {
    const bus = createCaptionBus(() => 0);
    bus.reset(true);
    bus.push({ leg: "you", kind: "final", text: "old" });
    const before = bus.generation();
    bus.reset(false);
    expect(bus.generation()).toBe(before + 1);
    bus.push({ leg: "you", kind: "final", text: "new" });
    bus.push({ leg: "you", kind: "recovered", text: "" });
    const seen: unknown[] = [];
    bus.subscribe((text) => seen.push(JSON.parse(text)))();
    expect(seen).toEqual([{ type: "transcript", text: "new", isFinal: true, id: 1, ts: 0 }, { type: "stt_recovered", speaker: "you" }]);
    expect(bus.finals()).toEqual([{ ts: expect.any(String), text: "new" }]);
  });
});
