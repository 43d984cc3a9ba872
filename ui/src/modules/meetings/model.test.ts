// The meetings view's request discipline, driven with a scripted client and fake timers.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { IndexClient, IndexClientError, SwitchListener } from "./indexClient";
import { MeetingsModel, SCAN_INTERVAL_MS, SETTLE_MS, type WindowEnv } from "./model";
import type { IndexProgress } from "./types";

interface Pending {
  op: string;
  params?: unknown;
  resolve: (value: unknown) => void;
  reject: (error: IndexClientError) => void;
}

const failure = (message: string, extra: Partial<IndexClientError> = {}): IndexClientError => ({ code: -1, message, ...extra });
const list = (total: number) => ({ meetings: [], total });
const status = (meetings = 2, progress: IndexProgress | null = null) => ({
  state: progress ? "scanning" : "idle",
  meetings,
  last_read_at: null,
  bytes: 1,
  progress,
});

/** Every call waits until the test answers it. */
class ScriptedClient {
  pending: Pending[] = [];
  switchListeners = new Set<SwitchListener>();
  progress?: (p: IndexProgress) => void;
  private call = (op: string, params?: unknown) => new Promise((resolve, reject) => this.pending.push({ op, params, resolve, reject }));
  readonly client = {
    status: () => this.call("status"),
    scan: () => this.call("scan"),
    rebuild: () => this.call("rebuild"),
    list: (params: unknown) => this.call("list", params),
    search: (params: unknown) => this.call("search", params),
    meeting: (id: string) => this.call("meeting", id),
    lines: (params: unknown) => this.call("lines", params),
    onSwitch: (listener: SwitchListener) => {
      this.switchListeners.add(listener);
      return () => void this.switchListeners.delete(listener);
    },
    onProgress: async (listener: (p: IndexProgress) => void) => {
      this.progress = listener;
      return () => (this.progress = undefined);
    },
  } as unknown as IndexClient;

  ops(op?: string) {
    return this.pending.filter((p) => !op || p.op === op);
  }
  /** Takes the oldest waiting call of `op`. */
  take(op: string): Pending {
    const index = this.pending.findIndex((p) => p.op === op);
    if (index < 0) throw new Error(`no ${op} waiting; waiting: ${this.pending.map((p) => p.op).join(", ")}`);
    return this.pending.splice(index, 1)[0];
  }
  async answer(op: string, value: unknown) {
    this.take(op).resolve(value);
    await flush();
  }
  async fail(op: string, error: IndexClientError) {
    this.take(op).reject(error);
    await flush();
  }
}

const flush = () => vi.advanceTimersByTimeAsync(0);

let scripted: ScriptedClient;
let model: MeetingsModel;
let hidden: boolean;
let focus: (() => void) | undefined;
const env: WindowEnv = {
  onFocus: (handler) => {
    focus = handler;
    return () => (focus = undefined);
  },
  isHidden: () => hidden,
};

/** Mounted, with the first list answered and indexing on after the status; the first scan waits. */
async function mounted(firstList = list(3)) {
  model.mount();
  await flush();
  await scripted.answer("list", firstList);
  await scripted.answer("status", status());
}

beforeEach(() => {
  vi.useFakeTimers();
  scripted = new ScriptedClient();
  hidden = false;
  focus = undefined;
  model = new MeetingsModel(scripted.client, env);
});
afterEach(() => {
  model.dispose();
  vi.useRealTimers();
});

describe("requests", () => {
  test("typing sends one search 250 ms after the last key; clearing returns to the list at once", async () => {
    await mounted();
    for (const text of ["b", "bu", "bud ", "budget"]) {
      model.setSearchText(text);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(scripted.ops("search")).toEqual([]);
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 100);
    expect(scripted.ops("search").map((p) => p.params)).toEqual([{ q: "budget" }]);
    await scripted.answer("search", { hits: [], near: [], meeting_count: 0 });
    model.setSearchText("  ");
    expect(scripted.ops("list").map((p) => p.params)).toEqual([{ limit: 500 }]);
  });

  test("a filter change while the search settles sends one search with both", async () => {
    await mounted();
    model.setSearchText("budget");
    model.setFilter({ photos: true });
    expect(scripted.ops("search").map((p) => p.params)).toEqual([{ q: "budget", filters: { has_photos: true } }]);
    await vi.advanceTimersByTimeAsync(SETTLE_MS * 2);
    expect(scripted.ops("search")).toHaveLength(1);
  });

  test("the person settles on its own timer", async () => {
    await mounted();
    model.setPerson("an");
    model.setPerson("ann");
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(scripted.ops("list").map((p) => p.params)).toEqual([{ limit: 500, filters: { person: "ann" } }]);
  });

  test("three requests while one is in flight: only the last runs after it, and the first answer is dropped", async () => {
    await mounted();
    model.setFilter({ kind: "live" });
    model.setFilter({ kind: "upload" });
    model.setFilter({ kind: "link" });
    model.setListSort("length");
    expect(scripted.ops("list").map((p) => p.params)).toEqual([{ limit: 500, filters: { kind: "live" } }]);
    await scripted.answer("list", list(11));
    expect(model.getState().listResult).toEqual(list(3));
    expect(scripted.ops("list").map((p) => p.params)).toEqual([{ limit: 500, sort: "length", filters: { kind: "link" } }]);
    await scripted.answer("list", list(4));
    expect(model.getState().listResult).toEqual(list(4));
  });

  test("restarting keeps the earlier list and re-runs after the next scan answer, even one that changed nothing", async () => {
    await mounted();
    model.setFilter({ photos: true });
    await scripted.fail("list", failure("restarting"));
    expect(model.getState()).toMatchObject({ listResult: list(3), queryError: null });
    await scripted.answer("scan", { added: 0, changed: 0, removed: 0 });
    expect(scripted.ops("list").map((p) => p.params)).toEqual([{ limit: 500, filters: { has_photos: true } }]);
  });

  test("timeout shows the failure and also re-runs after a scan; a quiet scan without a retry asks nothing", async () => {
    await mounted();
    model.setFilter({ photos: true });
    await scripted.fail("list", failure("timeout"));
    expect(model.getState().queryError).toBe("failed");
    await scripted.answer("scan", { added: 0, changed: 0, removed: 0 });
    await scripted.answer("list", list(1));
    expect(model.getState().queryError).toBeNull();
    await vi.advanceTimersByTimeAsync(SCAN_INTERVAL_MS);
    await scripted.answer("scan", { added: 0, changed: 0, removed: 0 });
    expect(scripted.ops("list")).toEqual([]);
    expect(scripted.ops("search")).toEqual([]);
  });

  test("unavailable and other failures set the query error", async () => {
    await mounted();
    model.setFilter({ photos: true });
    await scripted.fail("list", failure("unavailable"));
    expect(model.getState().queryError).toBe("unavailable");
    model.setFilter({ photos: false });
    await scripted.fail("list", failure("invalid_params"));
    expect(model.getState().queryError).toBe("failed");
  });

  const seventeenWords = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen";
  // Fifteen words of 1,100 letters: few enough words, but more than 16 KB of text.
  const longWords = Array.from({ length: 15 }, (_, i) => String.fromCharCode(97 + i).repeat(1_100)).join(" ");
  test.each([
    ["more than 16 words", seventeenWords, "invalid_params", "tooManyWords"],
    ["more than 16 KB", longWords, "invalid_params", "tooLarge"],
    ["a request too large to send", longWords, "request_too_large", "tooLarge"],
  ])("a search refused for %s names the limit it passed, not a broken index", async (_, text, refusal, error) => {
    await mounted();
    model.setSearchText(text);
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    await scripted.fail("search", failure(refusal));
    expect(model.getState().queryError).toBe(error);
    model.setSearchText("one two");
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    await scripted.answer("search", { hits: [], total: 0 });
    expect(model.getState().queryError).toBeNull();
  });
});

describe("scans", () => {
  test("one at activation, on focus and every 15 s while visible; never two at once", async () => {
    await mounted();
    expect(scripted.ops("scan")).toHaveLength(1);
    focus!();
    await vi.advanceTimersByTimeAsync(SCAN_INTERVAL_MS);
    expect(scripted.ops("scan")).toHaveLength(1);
    await scripted.answer("scan", { added: 1, changed: 0, removed: 0 });
    expect(scripted.ops("list")).toHaveLength(1); // the scan changed something
    focus!();
    expect(scripted.ops("scan")).toHaveLength(1);
    await scripted.answer("scan", { added: 0, changed: 0, removed: 0 });
    hidden = true;
    await vi.advanceTimersByTimeAsync(SCAN_INTERVAL_MS);
    expect(scripted.ops("scan")).toHaveLength(0);
    hidden = false;
    await vi.advanceTimersByTimeAsync(SCAN_INTERVAL_MS);
    expect(scripted.ops("scan")).toHaveLength(1);
  });

  test.each([
    ["missing", false],
    ["denied", true],
  ])("an unreadable events folder (%s) refuses: %s", async (reason, refused) => {
    await mounted();
    await scripted.fail("scan", failure("events_unreadable", { reason: reason as "missing" }));
    expect(model.getState().refused).toBe(refused);
  });

  test("a rebuild pauses the scans until its progress ends", async () => {
    await mounted();
    await scripted.answer("scan", { added: 0, changed: 0, removed: 0 });
    model.rebuild();
    model.rebuild();
    expect(scripted.ops("rebuild")).toHaveLength(1);
    await scripted.answer("rebuild", { started: true });
    focus!();
    await vi.advanceTimersByTimeAsync(SCAN_INTERVAL_MS);
    expect(scripted.ops("scan")).toHaveLength(0);
    scripted.progress!({ done: 3, total: 3 });
    expect(model.getState().rebuilding).toBe(false);
    focus!();
    expect(scripted.ops("scan")).toHaveLength(1);
  });
});

describe("progress", () => {
  test("with an empty box a progress re-runs the list; typed text does not; the end refreshes the status and re-runs the search", async () => {
    await mounted();
    scripted.progress!({ done: 3, total: 10 });
    expect(model.getState().progress).toEqual({ done: 3, total: 10 });
    await scripted.answer("list", list(3));
    model.setSearchText("x");
    scripted.progress!({ done: 4, total: 10 });
    expect(scripted.ops("list")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    await scripted.answer("search", { hits: [], near: [], meeting_count: 0 });
    scripted.pending = scripted.pending.filter((p) => p.op !== "status");
    scripted.progress!({ done: 10, total: 10 });
    expect(model.getState().progress).toBeNull();
    expect(scripted.ops("status")).toHaveLength(1);
    expect(scripted.ops("search").map((p) => p.params)).toEqual([{ q: "x" }]);
  });
});

describe("indexing under way", () => {
  test("a view shown while the index scans says how far it has got before the next progress", async () => {
    model.mount();
    await flush();
    await scripted.answer("list", list(0));
    await scripted.answer("status", status(40, { done: 40, total: 5000 }));
    expect(model.getState().progress).toEqual({ done: 40, total: 5000 });
  });

  test("a scan refused as busy leaves the scan under way on show; its end clears it", async () => {
    await mounted();
    scripted.progress!({ done: 3, total: 10 });
    await scripted.fail("scan", failure("busy"));
    expect(model.getState().progress).toEqual({ done: 3, total: 10 });
    await scripted.answer("status", status(3, { done: 3, total: 10 }));
    expect(model.getState().progress).toEqual({ done: 3, total: 10 });
    scripted.progress!({ done: 10, total: 10 });
    expect(model.getState().progress).toBeNull();
    await scripted.answer("status", status(10));
    expect(model.getState().progress).toBeNull();
  });
});

describe("switching", () => {
  test("off from a request drops everything at once; on brings back the status, the list and the scans", async () => {
    await mounted();
    model.openMeeting("m1");
    model.setFilter({ photos: true });
    model.setFilter({ photos: false }); // queued
    await scripted.fail("list", failure("off"));
    expect(model.getState()).toMatchObject({ indexing: "off", open: null, listResult: null, status: null });
    await scripted.answer("scan", { added: 5, changed: 0, removed: 0 }); // the old scan's answer is dropped
    expect(scripted.ops("list")).toHaveLength(0);
    for (const listener of scripted.switchListeners) listener(true);
    expect(model.getState().indexing).toBe("on");
    expect(scripted.ops("list")).toHaveLength(1);
    expect(scripted.ops("status")).toHaveLength(1);
    expect(scripted.ops("scan")).toHaveLength(1);
  });

  test("a switch listener call with false closes the page at once; the page client's off does too", async () => {
    await mounted();
    model.openMeeting("m1");
    for (const listener of scripted.switchListeners) listener(false);
    expect(model.getState()).toMatchObject({ indexing: "off", open: null });
    for (const listener of scripted.switchListeners) listener(true);
    model.openMeeting("m2");
    const asked = model.pageClient().meeting("m2").catch((error: unknown) => error);
    await scripted.fail("meeting", failure("off"));
    await expect(asked).resolves.toMatchObject({ message: "off" });
    expect(model.getState()).toMatchObject({ indexing: "off", open: null });
  });

  test("answers after unmount are ignored", async () => {
    model.mount();
    model.dispose();
    await scripted.answer("list", list(9));
    await scripted.answer("status", status());
    expect(model.getState()).toMatchObject({ listResult: null, indexing: "unknown" });
    expect(scripted.ops("scan")).toHaveLength(0);
  });
});
