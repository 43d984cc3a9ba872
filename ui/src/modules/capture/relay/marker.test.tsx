// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { createAccountBinding } from "./binding";
import { KEY_KEPT_MS, MARKER_FILE, useAccountSavedMarker, type SavedMarkerInputs } from "./saved";

let platform: MemoryPlatform;
const wrapper = ({ children }: { children: ReactNode }) => <PlatformProvider platform={platform}>{children}</PlatformProvider>;
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  platform = new MemoryPlatform();
});
afterEach(() => void vi.useRealTimers());

function meeting() {
  const binding = createAccountBinding();
  binding.bindAccount({ server: "https://svc.example", key: "zemly_ak_k" });
  const inputs: SavedMarkerInputs = { folderName: "w_2026", eventId: null, rootDir: "Zemly/events", ended: false, over: false, transcript: { history: [], finalsCount: 0 }, onTrace: () => undefined, binding };
  const hook = renderHook((props: SavedMarkerInputs) => useAccountSavedMarker(props), { wrapper, initialProps: inputs });
  return { binding, inputs, hook };
}

test("the marker once the event is bound; the key dropped after the confirmation", async () => {
  const requests: string[] = [];
  platform.handleHttp((url) => {
    requests.push(url);
    return Response.json({ deleted: 1 });
  });
  const { binding, inputs, hook } = meeting();
  hook.rerender({ ...inputs, eventId: "e1" });
  await settle();
  expect(platform.files.files.has(`Zemly/events/w_2026/${MARKER_FILE}`)).toBe(false);
  act(() => binding.setBindingEvent("e1", "acc"));
  await settle();
  expect(await platform.files.readTextFile(`Zemly/events/w_2026/${MARKER_FILE}`)).toBe('{"zemlyAccount":true,"eventId":"e1"}');

  act(() => {
    binding.noteCaptionId("1", true);
    hook.rerender({ ...inputs, eventId: "e1", ended: true, over: true });
  });
  await settle();
  expect(requests).toEqual(["https://svc.example/api/events/e1/saved"]);
  expect(binding.getAccountBinding().key).toBeNull();
  expect(JSON.parse(await platform.files.readTextFile(`Zemly/events/w_2026/${MARKER_FILE}`)).savedAt).toEqual(expect.any(String));
});

test("a meeting over without its end keeps the key 5 minutes", async () => {
  const { binding, inputs, hook } = meeting();
  act(() => binding.setBindingEvent("e1", "acc"));
  hook.rerender({ ...inputs, eventId: "e1", over: true });
  await act(() => vi.advanceTimersByTimeAsync(KEY_KEPT_MS - 1));
  expect(binding.getAccountBinding().key).toBe("zemly_ak_k");
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(binding.getAccountBinding().key).toBeNull();
});
