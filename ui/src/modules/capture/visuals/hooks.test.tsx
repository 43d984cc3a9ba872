// @vitest-environment jsdom
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { CameraController, type CameraOps } from "./camera";
import { useScreenshotHotkey } from "./hotkey";
import { useScreenshot, type ScreenshotOps } from "./screenshot";
import type { AddImage } from "./types";

let platform: MemoryPlatform;
const wrapper = ({ children }: { children: ReactNode }) => <PlatformProvider platform={platform}>{children}</PlatformProvider>;
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  platform = new MemoryPlatform();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("screenshots", () => {
  function screenshots(answers: unknown[], addImage: AddImage = async () => "id") {
    const ops: ScreenshotOps = {
      take: vi.fn(async () => {
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next;
      }),
      rgbaToPng: vi.fn(async () => new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])),
      present: vi.fn(async () => true),
      openUrl: vi.fn(async () => undefined),
    };
    const traces: unknown[] = [];
    const hook = renderHook(({ enabled }) => useScreenshot(enabled, addImage, (type, data) => traces.push([type, data]), ops), { wrapper, initialProps: { enabled: true } });
    return { ops, traces, hook };
  }

  test("from the panel: denied shows and brings the main window forward; cancelled leaves the notice; refused does not bring it forward", async () => {
    const addImage = vi.fn<AddImage>(async () => false);
    const { ops, hook, traces } = screenshots([{ outcome: "denied" }, { outcome: "cancelled" }, new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])], addImage);
    await act(() => hook.result.current.take("panel"));
    expect(hook.result.current.notice).toBe("denied");
    await act(() => hook.result.current.take("panel"));
    expect(hook.result.current.notice).toBe("denied");
    await act(() => hook.result.current.take("panel"));
    expect(hook.result.current.notice).toBe("refused");
    expect(ops.present).toHaveBeenCalledOnce();
    expect(addImage).toHaveBeenCalledWith(expect.any(Uint8Array), "image/png", "screen", "screenshot");
    expect(traces.map((t) => (t as [string, { at: string }])[1].at)).toEqual(["denied", "cancelled", "taken"]);
  });

  test("raw pixels become a PNG; an unreadable answer and a failed call show their notices; nothing while disabled", async () => {
    const rgba = new Uint8Array(12 + 4);
    rgba.set([82, 71, 66, 65, 1, 0, 0, 0, 1, 0, 0, 0]);
    const { ops, hook } = screenshots([rgba, { outcome: "denied", more: 1 }, new Error("no")]);
    await act(() => hook.result.current.take("main"));
    expect(ops.rgbaToPng).toHaveBeenCalledWith(1, 1, expect.any(Uint8Array));
    expect(hook.result.current.notice).toBeNull();
    await act(() => hook.result.current.take("main"));
    expect(hook.result.current.notice).toBe("noImage");
    await act(() => hook.result.current.take("main"));
    expect(hook.result.current.notice).toBe("unavailable");
    hook.rerender({ enabled: false });
    await act(() => hook.result.current.take("main"));
    expect(ops.take).toHaveBeenCalledTimes(3);
    expect(ops.present).not.toHaveBeenCalled();
  });
});

describe("hot-key", () => {
  test("registered while enabled, released after; presses only count while enabled; a malformed answer shows nothing", async () => {
    const answers: unknown[] = [{ state: "registered", key: "Shift+Super+2" }, { state: "refused", key: "x", extra: 1 }];
    platform.handle("hotkey_register", () => answers.shift()).handle("hotkey_unregister", () => null);
    const onPress = vi.fn();
    const hook = renderHook(({ enabled }) => useScreenshotHotkey(enabled, onPress, () => undefined), { wrapper, initialProps: { enabled: false } });
    await flush();
    act(() => platform.fire("hotkey:screenshot"));
    expect(onPress).not.toHaveBeenCalled();
    hook.rerender({ enabled: true });
    await flush();
    expect(hook.result.current).toEqual({ registeredKey: "Shift+Super+2", refusedKey: null });
    act(() => platform.fire("hotkey:screenshot"));
    expect(onPress).toHaveBeenCalledOnce();
    hook.rerender({ enabled: false });
    hook.rerender({ enabled: true });
    await flush();
    expect(hook.result.current).toEqual({ registeredKey: null, refusedKey: null });
    expect(platform.calls.map((c) => c.command)).toEqual(["hotkey_register", "hotkey_unregister", "hotkey_register"]);
  });
});

describe("camera", () => {
  function track() {
    const listeners = new Set<() => void>();
    return {
      stop: vi.fn(),
      getSettings: () => ({ width: 1920, height: 1080 }),
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
      end: () => listeners.forEach((l) => l()),
    };
  }
  function camera(open: CameraOps["open"], saved: string | null = null) {
    const store = new Map<string, string>(saved ? [["zemly-capture.cameraDeviceId", saved]] : []);
    const ops: CameraOps = {
      open: vi.fn(open),
      listDevices: async () => [{ deviceId: "cam1", label: "Cam" }],
      attach: async () => undefined,
      grabJpeg: async () => new Uint8Array([0xff, 0xd8]),
      watchDevices: () => () => undefined,
      present: vi.fn(async () => false),
      restore: vi.fn(async () => undefined),
      objectUrl: () => "blob:frame",
      revokeUrl: vi.fn(),
      storage: () => ({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) }),
    };
    const controller = new CameraController(ops);
    controller.enabled = true;
    return { controller, ops, store };
  }
  const stream = (t = track()) => ({ getTracks: () => [t], getVideoTracks: () => [t] }) as unknown as MediaStream;

  test("a saved camera that is gone falls back to the default with a notice; keep holds the shutter until described or 15 s", async () => {
    const { controller, ops } = camera(async (c) => {
      if ((c.video as MediaTrackConstraints).deviceId) throw Object.assign(new Error("gone"), { name: "OverconstrainedError" });
      return stream();
    }, "old");
    controller.onKeep = async () => "photo1";
    controller.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.get()).toMatchObject({ state: { phase: "aiming" }, notice: "defaultCamera", deviceId: null });
    expect((ops.open as ReturnType<typeof vi.fn>).mock.calls.map((c) => (c[0] as { video: MediaTrackConstraints }).video)).toEqual([
      { width: { ideal: 1920 }, deviceId: { exact: "old" } },
      { width: { ideal: 1920 } },
    ]);
    controller.setElement({} as HTMLVideoElement);
    controller.shutter();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.get()).toMatchObject({ state: { phase: "frozen" }, frozenUrl: "blob:frame" });
    await controller.keep();
    expect(controller.get().state).toEqual({ phase: "aiming", waitingFor: "photo1" });
    controller.shutter();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(controller.get().state).toEqual({ phase: "aiming", waitingFor: "photo1" });
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.get().state).toEqual({ phase: "aiming" });
  });

  test("Done after the camera brought a hidden window forward restores it; a hidden cancel does not; a late stream is stopped", async () => {
    let release!: (s: MediaStream) => void;
    const late = track();
    const { controller, ops } = camera(() => new Promise((done) => (release = done)));
    controller.open();
    await vi.advanceTimersByTimeAsync(0);
    controller.cancel("user");
    expect(ops.restore).toHaveBeenCalledExactlyOnceWith(false);
    release(stream(late));
    await vi.advanceTimersByTimeAsync(0);
    expect(late.stop).toHaveBeenCalled();
    controller.open();
    await vi.advanceTimersByTimeAsync(0);
    controller.cancel("hidden");
    expect(ops.restore).toHaveBeenCalledOnce();
  });

  test("errors map to failures; a track that ends is 'gone'", async () => {
    const errors = ["NotAllowedError", "NotReadableError", "TypeError"];
    const t = track();
    const { controller } = camera(async () => {
      const name = errors.shift();
      if (name) throw Object.assign(new Error(name), { name });
      return stream(t);
    });
    controller.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.get().state).toEqual({ phase: "failed", failure: "denied" });
    controller.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.get().state).toEqual({ phase: "failed", failure: "busy" });
    controller.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.get().state).toEqual({ phase: "failed", failure: "unknown" });
    controller.retry();
    await vi.advanceTimersByTimeAsync(0);
    t.end();
    expect(controller.get().state).toEqual({ phase: "failed", failure: "gone" });
  });
});
