// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { Shell } from "../../../frame/Shell";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { UPDATE_FIRST_CHECK_MS } from "../../../settings/updateModel";
import { captureModule } from "../module";

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
let platform: MemoryPlatform;

beforeEach(() => {
  vi.useFakeTimers();
  platform = new MemoryPlatform()
    .handle("set_busy", () => null)
    .handle("set_unsaved", () => null)
    .handle("ai_status_get", () => ({ ready: true, reason: null, account: false }))
    .handle("calendar_linked_event", () => null)
    .handle("ai_live_start", () => null)
    .handle("check_update", () => ({ version: "2.0.0", notes: null }))
    // It installs and the application starts again: it never answers.
    .handle("apply_update", () => new Promise(() => undefined));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

test("while an update installs and the new version starts, the setup's Start is refused and says why", async () => {
  render(
    <PlatformProvider platform={platform}>
      <Shell modules={[captureModule]} />
    </PlatformProvider>,
  );
  await wait(0);
  fireEvent.click(screen.getByRole("button", { name: "Start meeting" }));
  await wait(0);
  fireEvent.click(screen.getByRole("button", { name: "Start meeting" }));
  await wait(0);
  const setup = screen.getByRole("dialog", { name: "Meeting setup" });
  fireEvent.click(within(setup).getByRole("button", { name: "Online call" }));
  fireEvent.click(within(screen.getByRole("group", { name: "They speak" })).getByRole("button", { name: "EN" }));
  const start = within(setup).getByRole("button", { name: "Start meeting" }) as HTMLButtonElement;
  expect(start.disabled).toBe(false);

  await wait(UPDATE_FIRST_CHECK_MS);
  fireEvent.click(screen.getByRole("button", { name: "Update" }));
  await wait(0);
  // Still downloading: a meeting started now makes the install wait for it, so Start stays.
  act(() => platform.fire("update:progress", { downloaded: 262_144, total: 1_000_000 }));
  expect(start.disabled).toBe(false);
  act(() => platform.fire("update:progress", { downloaded: 1_000_000, total: 1_000_000 }));
  expect(screen.getByText("Installing…")).toBeTruthy();
  expect(start.disabled).toBe(true);
  const why = "Zemly is installing an update and starts again in a moment. Start the meeting once it is back.";
  expect(within(setup).getByText(why)).toBeTruthy();
  fireEvent.click(start);
  await wait(0);
  act(() => platform.fire("update:starting", { version: "2.0.0" }));
  expect(start.disabled).toBe(true);
  expect(platform.callsOf("ai_live_start")).toEqual([]);
  expect(platform.callsOf("set_busy").flatMap((args) => (args as { modules: string[] }).modules)).toEqual([]);
});
