// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { Shell } from "../../../frame/Shell";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { captureModule } from "../module";
import { readSetup } from "../session/setup";

vi.mock("../../../audio/meetingSound", () => ({
  openDirectAudio: async () => ({ node: null, themNode: null, drainSystem: async () => undefined, stop: () => undefined }),
}));

let platform: MemoryPlatform;
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  platform = new MemoryPlatform()
    .handle("set_busy", () => null)
    .handle("set_unsaved", () => null)
    .handle("ai_status_get", () => ({ ready: true, reason: null, account: false }))
    .handle("calendar_linked_event", () => null)
    .handle("ai_live_start", () => null)
    .handle("ai_live_stop", () => null)
    .handle("ai_summarize", () => "")
    .handle("storage_sync_status", () => ({ configured: false, signedIn: false, latched: null }))
    .handle("storage_sync_sweep", () => ({ status: "synced", uploaded: 0, failed: 0, code: null }))
    .handle("storage_sync_folder", () => ({ status: "synced", uploaded: 0, failed: 0, code: null }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function openCapture() {
  render(
    <PlatformProvider platform={platform}>
      <Shell modules={[captureModule]} />
    </PlatformProvider>,
  );
  await wait(0);
  fireEvent.click(screen.getByRole("button", { name: "Start meeting" })); // home
  await wait(0);
}
const summary = () => screen.getByTestId("setup-summary").textContent;
const setupStart = () => within(screen.getByRole("dialog", { name: "Meeting setup" })).getByRole("button", { name: "Start meeting" }) as HTMLButtonElement;
const openSetup = async () => {
  fireEvent.click(screen.getByRole("button", { name: "Start meeting" }));
  await wait(0);
};

test("the setup read from local storage: defaults, the older your-language key and the older translation form", () => {
  const read = (entries: Record<string, string>) => readSetup({ getItem: (key) => entries[key] ?? null });
  expect(read({})).toEqual({ yourLang: "no", theirLang: "en", dualMode: true, translateTo: "" });
  expect(read({ "zemly-capture.myLang": "sv" }).yourLang).toBe("sv");
  expect(read({ "zemly-capture.myLang": "sv", "zemly-capture.yourLang": "da" }).yourLang).toBe("da");
  expect(read({ "zemly-capture.translate": "1", "zemly-capture.yourLang": "de" }).translateTo).toBe("de");
  expect(read({ "zemly-capture.translate": "1", "zemly-capture.yourLang": "xx" }).translateTo).toBe("");
  expect(read({ "zemly-capture.translate": "fr" }).translateTo).toBe("fr");
  expect(read({ "zemly-capture.translate": "klingon", "zemly-capture.dual": "maybe" })).toMatchObject({ translateTo: "", dualMode: true });
  expect(read({ "zemly-capture.dual": "0" }).dualMode).toBe(false);
});

test("Start needs where and, for an online call, their language; the summary follows the picks; the older key is written forward", async () => {
  localStorage.setItem("zemly-capture.myLang", "sv");
  localStorage.setItem("zemly-capture.translate", "de");
  await openCapture();
  expect(localStorage.getItem("zemly-capture.yourLang")).toBe("sv");
  expect(summary()).toBe("SV ⇄ ?");
  expect(screen.getByRole("button", { name: "Meeting setup" }).textContent).toContain("Where is the meeting?");
  await openSetup();
  expect(setupStart().disabled).toBe(true);
  expect(screen.getByText("Pick where the meeting is")).toBeTruthy();

  fireEvent.click(screen.getByRole("button", { name: "Online call" }));
  expect([setupStart().disabled, summary()]).toEqual([true, "SV ⇄ ? → DE"]);
  expect(screen.getByText("Pick what they speak")).toBeTruthy();
  expect(within(screen.getByRole("group", { name: "They speak" })).queryByRole("button", { pressed: true })).toBeNull();
  fireEvent.click(within(screen.getByRole("group", { name: "They speak" })).getByRole("button", { name: "EN" }));
  expect([setupStart().disabled, summary()]).toEqual([false, "SV ⇄ EN → DE"]);
  expect(document.activeElement).toBe(setupStart());

  fireEvent.click(screen.getByRole("button", { name: "In the room" }));
  expect([setupStart().disabled, summary()]).toEqual([false, "SV"]);
  expect(screen.queryByRole("group", { name: "They speak" })).toBeNull();
  expect(screen.queryByLabelText("Translate to")).toBeNull();
  expect(localStorage.getItem("zemly-capture.dual")).toBe("0");
});

test("going live closes the setup and forgets the picks; the next meeting is chosen afresh", async () => {
  await openCapture();
  await openSetup();
  fireEvent.click(screen.getByRole("button", { name: "In the room" }));
  fireEvent.click(setupStart());
  await wait(0);
  expect(screen.queryByRole("dialog", { name: "Meeting setup" })).toBeNull();
  expect(screen.queryByRole("button", { name: "Meeting setup" })).toBeNull(); // no setup while live
  expect(platform.callsOf("ai_live_start")).toEqual([{ req: { legs: [{ leg: "you", lang: "no" }] } }]);
  fireEvent.click(screen.getAllByRole("button", { name: "Stop" })[0]);
  await wait(2_000);
  fireEvent.click(within(screen.getByRole("dialog", { name: "Meeting saved" })).getByRole("button", { name: "Close" }));
  expect(summary()).toBe("NO ⇄ ?");
  await openSetup();
  expect(setupStart().disabled).toBe(true);
});

test("with the hosted account: no Upload tab, no translation row and no translation in the summary", async () => {
  platform.handle("ai_status_get", () => ({ ready: true, reason: null, account: true }));
  localStorage.setItem("zemly-capture.translate", "de");
  await openCapture();
  expect(screen.queryByRole("button", { name: "Upload a file" })).toBeNull();
  await openSetup();
  fireEvent.click(screen.getByRole("button", { name: "Online call" }));
  fireEvent.click(within(screen.getByRole("group", { name: "They speak" })).getByRole("button", { name: "DA" }));
  expect(summary()).toBe("NO ⇄ DA");
  expect(screen.queryByLabelText("Translate to")).toBeNull();
});

test("Home's Start meeting puts the focus in the meeting's title, so typing names the meeting", async () => {
  await openCapture();
  const title = screen.getByLabelText("Meeting title") as HTMLInputElement;
  expect(document.activeElement).toBe(title);
  fireEvent.change(document.activeElement!, { target: { value: "Weekly planning" } });
  expect(title.value).toBe("Weekly planning");
});

test("not ready: both Starts disabled, Settings offered and the hint on the header's Start", async () => {
  platform.handle("ai_status_get", () => ({ ready: false, reason: "signedOut", account: false }));
  platform.handle("login_status_get", () => ({ status: "signedOut", configured: true, direct: true, provider: "google", setup: { state: "ready", destination: { vendor: "google", project: "p1", region: "eu" } } }));
  await openCapture();
  const start = screen.getByRole("button", { name: "Start meeting" }) as HTMLButtonElement;
  expect(start.disabled).toBe(true);
  expect(start.parentElement!.title).toMatch(/^Sign in in Settings/);
  // Settings opens at the account, where signing in mends it, not in the gateway field.
  fireEvent.click(screen.getByRole("button", { name: "Settings Ctrl+," }));
  await wait(0);
  expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
  expect(document.activeElement).not.toBe(screen.getByLabelText("Gateway"));
  expect(document.activeElement?.closest("section")?.querySelector("h3")?.textContent).toBe("Account");
});
