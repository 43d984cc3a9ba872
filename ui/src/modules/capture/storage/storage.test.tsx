// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { createMeetingBus, type MeetingBus } from "../../../frame/meetingBus";
import { RETRY_INTERVAL_MS, useStorageSync } from "./useStorageSync";

let platform: MemoryPlatform;
let trace: [string, unknown][];
let bus: MeetingBus;
const wrapper = ({ children }: { children: ReactNode }) => <PlatformProvider platform={platform}>{children}</PlatformProvider>;

beforeEach(() => {
  vi.useFakeTimers();
  platform = new MemoryPlatform();
  trace = [];
  bus = createMeetingBus();
});
afterEach(() => void vi.useRealTimers());

const status = (answer: object) => platform.handle("storage_sync_status", () => ({ configured: true, signedIn: true, latched: null, ...answer }));

function mount(beforeSync = () => Promise.resolve()) {
  return renderHook(({ over, summaries }) => useStorageSync("m_2026-03-05_090407", over, summaries, (type, data) => void trace.push([type, data]), beforeSync, bus), {
    wrapper,
    initialProps: { over: false, summaries: 0 },
  });
}

test.each([
  ["not set up", { configured: false }, "idle"],
  ["not signed in", { signedIn: false }, "idle"],
  ["latched off", { latched: "AuthenticationFailed" }, "off"],
])("%s: no completion, no upload command, and the sweep says it did not run", async (_, answer, shown) => {
  status(answer);
  const beforeSync = vi.fn(() => Promise.resolve());
  const { result, rerender } = mount(beforeSync);
  rerender({ over: true, summaries: 0 });
  await act(() => vi.advanceTimersByTimeAsync(3_000));
  expect(platform.callsOf("storage_sync_folder")).toEqual([]);
  expect(platform.callsOf("storage_sync_sweep")).toEqual([]);
  expect(beforeSync).not.toHaveBeenCalled();
  expect(result.current.status).toBe(shown);
  expect(trace).toEqual([["sync_sweep_start", { enabled: false }]]);
});

test("the first sweep runs 3 s after start, leaving the current folder out", async () => {
  status({});
  platform.handle("storage_sync_sweep", () => ({ status: "off", code: "AuthorizationFailure" }));
  const { result } = mount();
  await act(() => vi.advanceTimersByTimeAsync(2_999));
  expect(platform.callsOf("storage_sync_sweep")).toEqual([]);
  await act(() => vi.advanceTimersByTimeAsync(60_000));
  expect(platform.callsOf("storage_sync_sweep")).toEqual([{ exclude: "m_2026-03-05_090407" }]);
  expect(result.current.status).toBe("off");
});

test("the meeting is completed and uploaded once over; a summary arriving meanwhile makes exactly one more upload; the last outcome shows", async () => {
  status({});
  const order: string[] = [];
  const uploads: ((value: unknown) => void)[] = [];
  platform.handle("storage_sync_folder", () => {
    order.push("upload");
    return new Promise((done) => uploads.push(done));
  });
  const { result, rerender } = mount(async () => void order.push("beforeSync"));
  rerender({ over: true, summaries: 0 });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect([order, result.current.status]).toEqual([["beforeSync", "upload"], "syncing"]);
  rerender({ over: true, summaries: 1 });
  rerender({ over: true, summaries: 2 });
  await act(async () => uploads[0]({ status: "partial", uploaded: 1, failed: 1, code: null }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(order).toEqual(["beforeSync", "upload", "beforeSync", "upload"]);
  expect(result.current.running).toBe(true); // one running sync throughout, so the session stays busy
  await act(async () => uploads[1]({ status: "skipped", uploaded: 0, failed: 0, code: "not-ours" }));
  expect([result.current.status, result.current.running]).toEqual(["synced", false]);
  expect(trace.filter(([type]) => type === "storage_sync")).toEqual([
    ["storage_sync", { status: "partial", code: null }],
    ["storage_sync", { status: "skipped", code: "not-ours" }],
  ]);
});

test("a failing upload command counts as partial; syncFolderNow changes the status only for off", async () => {
  status({});
  platform.handle("storage_sync_folder", ({ folder }) => (folder === "upload_x" ? { status: "off", code: "AuthenticationFailed" } : Promise.reject("offline")));
  const { result, rerender } = mount();
  rerender({ over: true, summaries: 0 });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(result.current.status).toBe("partial");
  await act(() => result.current.syncFolderNow("upload_x"));
  expect(result.current.status).toBe("off");
  expect(trace).toContainEqual(["storage_sync", { status: "error", code: null }]);
});

const stalled = [
  { file: "audio_you.mp3", reason: "storage did not answer" },
  { file: "photo_01.jpg", reason: "storage did not answer" },
];

test("what is pending and why shows for the meeting and reaches the board; the next answer replaces it", async () => {
  status({});
  const answers = [
    { status: "partial", uploaded: 1, failed: 2, code: null, pending: stalled },
    { status: "synced", uploaded: 2, failed: 0, code: null, pending: [] },
  ];
  platform.handle("storage_sync_folder", () => answers.shift());
  const { result, rerender } = mount();
  rerender({ over: true, summaries: 0 });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect([result.current.status, result.current.pending]).toEqual(["partial", stalled]);
  expect(bus.getSyncPending().get("m_2026-03-05_090407")).toEqual(stalled);
  rerender({ over: true, summaries: 1 });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect([result.current.status, result.current.pending]).toEqual(["synced", []]);
  expect(bus.getSyncPending().size).toBe(0);
});

test.each([
  ["the interval", async () => void (await vi.advanceTimersByTimeAsync(RETRY_INTERVAL_MS))],
  ["the network coming back", async () => void window.dispatchEvent(new Event("online"))],
  ["a sign-in", async () => platform.emit("login:status", { status: "signedIn" })],
])("pending meetings are swept again at %s, the ended meeting with them", async (_, trigger) => {
  status({});
  platform.handle("storage_sync_folder", () => ({ status: "partial", uploaded: 0, failed: 2, code: null, pending: stalled }));
  const sweeps = [
    { status: "partial", uploaded: 0, failed: 1, code: null, pending: [{ file: "upload_x/audio_source.flac", reason: "offline" }] },
    { status: "synced", uploaded: 3, failed: 0, code: null, pending: [] },
  ];
  platform.handle("storage_sync_sweep", () => sweeps.shift());
  const { result, rerender } = mount();
  await act(() => vi.advanceTimersByTimeAsync(3_000));
  expect(bus.getSyncPending().get("upload_x")).toEqual([{ file: "audio_source.flac", reason: "offline" }]);
  rerender({ over: true, summaries: 0 });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(result.current.status).toBe("partial");

  await act(trigger);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(platform.callsOf("storage_sync_sweep")).toEqual([{ exclude: "m_2026-03-05_090407" }, { exclude: null }]);
  expect([result.current.status, result.current.pending]).toEqual(["synced", []]);
  expect(bus.getSyncPending().size).toBe(0);
});

test("an upload's folder is noted pending while signed out, without switching sync off", async () => {
  status({ signedIn: false });
  platform.handle("storage_sync_folder", () => ({ status: "off", uploaded: 0, failed: 0, code: null, pending: [{ file: "meeting.json", reason: "not signed in" }] }));
  const { result } = mount();
  await act(() => result.current.syncFolderNow("upload_x"));
  expect(platform.callsOf("storage_sync_folder")).toEqual([{ folder: "upload_x" }]);
  expect(bus.getSyncPending().get("upload_x")).toEqual([{ file: "meeting.json", reason: "not signed in" }]);
  expect(result.current.status).toBe("idle");
});
