import { describe, expect, test } from "vitest";
import { MemoryFiles } from "../../../platform/memory";
import type { CaptionEntry } from "../captions/state";
import { createAccountBinding } from "./binding";
import { confirmAccountSaved, MARKER_FILE, retryAfterMs, type SavedDeps, type TranscriptFacts } from "./saved";

const FOLDER = "Zemly/events/weekly_2026-12-14_100000";
const entry = (id: number, text: string): CaptionEntry => ({ kind: "source", text, ts: 0, id, speaker: "you" });

describe("retryAfterMs", () => {
  const answer = (value?: string) => new Response(null, { status: 409, headers: value === undefined ? {} : { "Retry-After": value } });
  test.each<[Response | null, number, number]>([
    [null, 2, 2000],
    [answer(), 1, 1000],
    [answer(" "), 2, 2000],
    [answer("3"), 2, 3000],
    [answer("0.5"), 2, 500],
    [answer("30"), 2, 10_000],
    [answer("-1"), 2, 2000],
    [answer("Wed, 21 Oct 2026 07:28:00 GMT"), 1, 1000],
  ])("%# → %i ms", (response, fallback, expected) => expect(retryAfterMs(response, fallback)).toBe(expected));
});

describe("confirmAccountSaved", () => {
  /** A hosted meeting whose captions 1..3 and end arrived, with its transcript on disk. */
  async function meeting(answers: (number | [number, Record<string, string>?, unknown?])[], setup: { transcript?: string; captions?: [string, boolean][]; marker?: string; facts?: TranscriptFacts } = {}) {
    const files = new MemoryFiles();
    await files.mkdir(FOLDER, { recursive: true });
    await files.writeTextFile(`${FOLDER}/transcript.txt`, setup.transcript ?? "# Meeting: W\n[10:00:01] YOU: one\n[10:00:02] YOU: two\n");
    if (setup.marker) await files.writeTextFile(`${FOLDER}/${MARKER_FILE}`, setup.marker);
    const binding = createAccountBinding();
    binding.bindAccount({ server: "https://svc.example/", key: "zemly_ak_k" });
    binding.setBindingEvent("e1", "acc");
    for (const [id, end] of setup.captions ?? [["1", false], ["2", false], ["3", true]]) binding.noteCaptionId(id, end);
    const requests: { url: string; headers: unknown }[] = [];
    const slept: number[] = [];
    const traces: unknown[] = [];
    let next = 0;
    const deps: SavedDeps = {
      files,
      binding,
      fetch: async (url, options) => {
        requests.push({ url, headers: options?.headers });
        const scripted = answers[Math.min(next++, answers.length - 1)];
        const [status, headers, body] = typeof scripted === "number" ? [scripted] : scripted;
        if (status === 0) throw new TypeError("network");
        return new Response(body === undefined ? null : JSON.stringify(body), { status, headers });
      },
      trace: (type, data) => traces.push([type, data]),
      sleep: async (ms) => void slept.push(ms),
      now: () => new Date("2026-12-14T10:30:00.000Z"),
    };
    await confirmAccountSaved(deps, FOLDER, "e1", () => setup.facts ?? { history: [entry(1, "one "), entry(2, "two")], finalsCount: 2 });
    const marker = await files.readTextFile(`${FOLDER}/${MARKER_FILE}`).catch(() => null);
    return { requests, slept, traces, marker };
  }

  test("200: one request with the Bearer key; the marker gains savedAt; deleted traced", async () => {
    const m = await meeting([[200, {}, { deleted: 4 }]]);
    expect(m.requests).toEqual([{ url: "https://svc.example/api/events/e1/saved", headers: { Authorization: "Bearer zemly_ak_k" } }]);
    expect(m.traces).toEqual([["saved", { at: "ok", deleted: 4 }]]);
    expect(m.marker).toBe('{"zemlyAccount":true,"eventId":"e1","savedAt":"2026-12-14T10:30:00.000Z"}');
  });

  test("409 with Retry-After 30 waits 10 s each time and gives up at the 15th", async () => {
    const m = await meeting([[409, { "Retry-After": "30" }]]);
    expect(m.requests).toHaveLength(15);
    expect(m.slept).toEqual(Array(14).fill(10_000));
    expect(m.traces).toEqual([["saved", { at: "gave_up", status: 409 }]]);
    expect(m.marker).toBeNull();
  });

  test("no answer is retried 1 s apart and given up at the 10th, as status 0", async () => {
    const m = await meeting([0]);
    expect(m.requests).toHaveLength(10);
    expect(m.slept).toEqual(Array(9).fill(1000));
    expect(m.traces).toEqual([["saved", { at: "gave_up", status: 0 }]]);
  });

  test("each count counts its own answers: 409s and 503s mixed, then 200", async () => {
    const m = await meeting([...Array(14).fill(409), ...Array(9).fill(503), 200]);
    expect(m.requests).toHaveLength(24);
    expect(m.traces).toEqual([["saved", { at: "ok" }]]);
  });

  test.each<[string, Parameters<typeof meeting>[1], unknown]>([
    ["a marker already holding savedAt", { marker: '{"zemlyAccount":true,"eventId":"e1","savedAt":"2026-12-13T00:00:00.000Z"}' }, null],
    ["captions 1, 2, 4 then the end", { captions: [["1", false], ["2", false], ["4", false], ["5", true]] }, { at: "incomplete" }],
    ["a meeting without its event_end", { captions: [["1", false], ["2", false]] }, { at: "incomplete" }],
    ["a line of the history missing from the file", { transcript: "[10:00:01] YOU: one\n" }, { at: "not_on_disk" }],
    // Lines gone from the history (or never written) must not let the service drop its copy.
    ["fewer lines on disk than finals", { facts: { history: [entry(3, "two")], finalsCount: 3 } }, { at: "not_on_disk" }],
  ])("nothing is sent for %s", async (_, setup, trace) => {
    const m = await meeting([200], setup);
    expect(m.requests).toEqual([]);
    expect(m.traces).toEqual(trace ? [["saved", trace]] : []);
  });

  test("a blank final line need not be in the file; a 404 is refused at once", async () => {
    const m = await meeting([404], { facts: { history: [entry(1, "one"), entry(2, "   ")], finalsCount: 2 } });
    expect(m.requests).toHaveLength(1);
    expect(m.traces).toEqual([["saved", { at: "refused", status: 404 }]]);
  });
});
