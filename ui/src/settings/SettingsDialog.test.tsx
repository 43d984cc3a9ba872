// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { Shell } from "../frame/Shell";
import { MODULES } from "../modules";
import { PlatformProvider } from "../platform/context";
import { MemoryPlatform } from "../platform/memory";

// The whole shell mounts for each test: give a loaded machine time.
vi.setConfig({ testTimeout: 30_000 });

let platform: MemoryPlatform;
let indexEnabled: boolean;

beforeEach(() => {
  localStorage.clear();
  indexEnabled = true;
  platform = new MemoryPlatform()
    .handle("set_busy", () => null)
    .handle("set_unsaved", () => null)
    .handle("login_status_get", () => ({ status: "signedOut", configured: true, direct: true, provider: "microsoft", setup: { state: "ready", destination: { vendor: "azure", host: "ai.example", region: "eu" } } }))
    .handle("calendar_status_get", () => ({ promptEnabled: false, attachAttendees: false, providers: [{ provider: "google", label: "Google Calendar", configured: true, status: "disconnected" }] }))
    .handle("detect_settings_get", () => ({ supported: true, enabled: true, askOtherApps: false, muted: [] }))
    .handle("index_settings_get", () => ({ enabled: indexEnabled, bytes: indexEnabled ? 2_500_000 : null, folder: "/home/user/.local/share/zemly/index" }))
    .handle("index_settings_set", () => {
      throw { code: -32011, message: "delete_failed", data: { file: "meetings.sqlite-wal", kind: "busy" } };
    });
});
afterEach(cleanup);

async function openSettings() {
  render(
    <PlatformProvider platform={platform}>
      <Shell modules={MODULES} />
    </PlatformProvider>,
  );
  await act(async () => {});
  await act(async () => platform.fire("menu:settings"));
  await act(async () => {});
  return screen.getByRole("dialog", { name: "Settings" });
}

test("every section in order; the gateway is stored per keystroke and Escape in a field closes", async () => {
  const dialog = await openSettings();
  const headings = [...dialog.querySelectorAll("h2, h3")].map((h) => h.textContent);
  expect(headings).toEqual(["Settings", "Meeting detection", "Account", "Search index", "Calendar"]);
  expect(dialog.textContent).toContain("Meetings are saved in: ~/Documents/Zemly");
  expect(dialog.textContent).toContain("Azure AI at ai.example in the EU · directory ");
  expect(screen.getByRole("button", { name: "Sign in with Microsoft" })).toBeTruthy();
  const gateway = screen.getByLabelText("Gateway");
  fireEvent.change(gateway, { target: { value: "https://g" } });
  expect(localStorage.getItem("zemly-capture.serverUrl")).toBe("https://g");
  await act(async () => platform.fire("menu:settings")); // already open: unchanged
  expect(screen.getAllByRole("dialog")).toHaveLength(1);
  fireEvent.keyDown(gateway, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(localStorage.getItem("zemly-capture.serverUrl")).toBe("https://g");
  expect(platform.callsOf("detect_settings_get")).toHaveLength(1);
});

const SIGNING_IN = { status: "signingIn", configured: true, direct: true, provider: "google", address: "https://accounts.example/auth?state=1", setup: { state: "ready", destination: { vendor: "google", project: "p1", region: "eu" } } };

// Opened from the sidebar's account entry, Settings starts at the account, not in the gateway field:
// signed out at its sign-in, and while a sign-in waits in the browser at its Cancel and address.
test.each([
  ["Not signed in", null, "Sign in with Microsoft", null],
  ["Signing in…", SIGNING_IN, "Cancel", "https://accounts.example/auth?state=1"],
])("the sidebar's %s leads to the account", async (entry, login, focused, address) => {
  if (login) platform.handle("login_status_get", () => login);
  render(
    <PlatformProvider platform={platform}>
      <Shell modules={MODULES} />
    </PlatformProvider>,
  );
  await act(async () => {});
  await act(async () => fireEvent.click(screen.getByRole("button", { name: entry })));
  await act(async () => {});
  expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
  expect(document.activeElement).toBe(screen.getByRole("button", { name: focused }));
  if (address) expect(screen.getByRole("alert").textContent).toContain(address);
});

test("index: a file left behind turns the switch off with its name and Try again asks for off once more", async () => {
  await openSettings();
  expect(screen.getByText("Size: 2.5 MB")).toBeTruthy();
  const toggle = screen.getByRole("switch", { name: "Index my meetings" });
  fireEvent.click(toggle);
  fireEvent.click(toggle); // disabled while saving: one change
  await act(async () => {});
  expect(platform.callsOf("index_settings_set")).toEqual([{ enabled: false }]);
  expect(toggle.getAttribute("aria-checked")).toBe("false");
  expect(screen.getByText("Size: —")).toBeTruthy();
  expect(screen.getByRole("alert").textContent).toContain("Zemly could not delete meetings.sqlite-wal from the index folder.");
  expect((screen.getByRole("button", { name: "Rebuild index" }) as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(screen.getByRole("button", { name: "Try again" }));
  await act(async () => {});
  expect(platform.callsOf("index_settings_set")).toEqual([{ enabled: false }, { enabled: false }]);
});

test("a hosted account hides the intro and the gateway fields", async () => {
  platform.handle("login_status_get", () => ({ status: "unavailable", configured: false, direct: true, setup: { state: "account", destination: { vendor: "zemly" } } }));
  platform.handle("zemly_connect_status_get", () => ({ site: "zemly.acme.co.uk", siteName: "acme.co.uk", connected: false, connecting: false }));
  localStorage.setItem("zemly-capture.token", "kept");
  const dialog = await openSettings();
  expect(screen.queryByLabelText("Gateway")).toBeNull();
  expect(screen.queryByLabelText("Token")).toBeNull();
  expect(dialog.textContent).toContain("Zemly account at acme.co.uk");
  expect(screen.getByRole("button", { name: "Connect to Zemly account" })).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "See how it works" }));
  await act(async () => {});
  expect(platform.opened).toEqual(["https://zemly.acme.co.uk/own-cloud"]);
  expect(localStorage.getItem("zemly-capture.token")).toBe("kept");
});

test.each([
  [{ status: "disconnected", lastError: "keychain: the keyring is locked" }, "The keyring that keeps the calendar connection is locked. Press Connect and unlock the keyring when your computer asks for its password."],
  [
    { status: "disconnected", lastError: "The disconnect could not be completed: the connection is still saved on this computer (keychain: the keyring is locked)" },
    "The disconnect could not be completed: the connection is still saved on this computer (keychain: the keyring is locked)",
  ],
  [
    { status: "connected", account: "ann@acme.com", lastError: "The disconnect could not be completed: the connection is still saved on this computer (keychain: the keyring is locked)" },
    "The disconnect could not be completed: the connection is still saved on this computer (keychain: the keyring is locked)",
  ],
  [{ status: "disconnected", lastError: "no answer from the browser" }, "The calendar is not connected (no answer from the browser). Press Connect to try again."],
  [{ status: "connected", account: "ann@acme.com", lastError: "offline" }, "The calendar could not be read last time. Zemly tries again by itself."],
  [{ status: "connecting", address: "https://accounts.example/auth?state=1" }, "The browser could not be opened. Open this address in your browser:https://accounts.example/auth?state=1"],
])("calendar: the row says what went wrong and what to do (%o)", async (state, expected) => {
  platform.handle("calendar_status_get", () => ({ promptEnabled: false, attachAttendees: false, providers: [{ provider: "google", label: "Google Calendar", configured: true, ...state }] }));
  const dialog = await openSettings();
  const calendar = [...dialog.querySelectorAll("section")].find((section) => section.querySelector("h3")?.textContent === "Calendar")!;
  const lines = [...calendar.querySelectorAll("p.text-warning, [role=alert]")]
    .filter((line) => line.matches("[role=alert]") || !line.closest("[role=alert]"))
    .map((line) => line.textContent);
  expect(lines).toEqual([expected]);
});

test.each([
  ["disconnecting", "Disconnecting… If the keyring asks for its password, unlock it to finish.", null],
  ["connected", "Connected as ann@acme.com", "Disconnect"],
])("calendar: a disconnect under way names no Connect until the connection is gone (%s)", async (status, row, button) => {
  platform.handle("calendar_status_get", () => ({ promptEnabled: false, attachAttendees: false, providers: [{ provider: "google", label: "Google Calendar", configured: true, status, account: "ann@acme.com" }] }));
  const dialog = await openSettings();
  const calendar = [...dialog.querySelectorAll("section")].find((section) => section.querySelector("h3")?.textContent === "Calendar")!;
  expect(calendar.textContent).toContain(row);
  expect([...calendar.querySelectorAll("button")].map((b) => b.textContent).filter((text) => /Connect|Disconnect/.test(text ?? ""))).toEqual(button ? [button] : []);
});

test("a sign-in whose browser could not be opened shows the page's address", async () => {
  platform.handle("login_status_get", () => ({ status: "signingIn", configured: true, direct: true, provider: "google", address: "https://accounts.example/auth?state=1", setup: { state: "ready", destination: { vendor: "google", project: "p1", region: "eu" } } }));
  await openSettings();
  expect(screen.getByRole("alert").textContent).toBe("The browser could not be opened. Open this address in your browser:https://accounts.example/auth?state=1");
});

test("a page that nothing can open is shown to open by hand", async () => {
  platform.handle("login_status_get", () => ({ status: "unavailable", configured: false, direct: true, setup: { state: "account", destination: { vendor: "zemly" } } }));
  platform.handle("zemly_connect_status_get", () => ({ site: "app.zemly.example", connected: false, connecting: false }));
  platform.openFails = true;
  await openSettings();
  fireEvent.click(screen.getByRole("button", { name: "See how it works" }));
  await act(async () => {});
  expect(screen.getByRole("alert").textContent).toBe("No program on this computer could open it. Open it yourself:https://app.zemly.example/own-cloud");
});

test("after a setup import the focus goes on to the sign-in, and the intro says what the gateway is for", async () => {
  const ready = { status: "signedOut", configured: true, direct: true, provider: "microsoft", setup: { state: "ready", destination: { vendor: "azure", host: "ai.example", region: "eu" } } };
  platform
    .handle("login_status_get", () => ({ status: "signedOut", configured: false, direct: true, provider: null, setup: { state: "none" } }))
    .handle("setup_check", () => ({ destination: ready.setup.destination, site: null }))
    .handle("setup_save", () => {
      platform.handle("login_status_get", () => ready);
      platform.fire("login:status", ready);
      return null;
    });
  const dialog = await openSettings();
  expect(dialog.textContent).toContain("Gateway and Token are where “Upload a file” sends a recorded audio file to be transcribed. Live meetings do not use them");
  const files = [new File(["{}"], "ai.json"), new File(["{}"], "oauth-clients.json")];
  await act(async () => void fireEvent.change(screen.getByTestId("setup-files"), { target: { files } }));
  const continueButton = screen.getByRole("button", { name: "Continue" });
  continueButton.focus();
  await act(async () => void fireEvent.click(continueButton));
  await act(async () => {});
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign in with Microsoft" }));
});

test.each([
  ["pasted", (field: HTMLElement, text: string) => fireEvent.paste(field, { clipboardData: { getData: () => text } })],
  ["typed or dropped", (field: HTMLElement, text: string) => fireEvent.change(field, { target: { value: text } })],
])("a token longer than the limit is refused with a word when %s; the field keeps its token", async (_, enter) => {
  await openSettings();
  const token = screen.getByLabelText("Token");
  fireEvent.change(token, { target: { value: "tok-1" } });
  enter(token, "x".repeat(2 * 1024 * 1024));
  expect(screen.getByRole("alert").textContent).toBe("That token was not taken: it has 2,097,152 characters, and a token has at most 16,384. Check what was copied.");
  expect([localStorage.getItem("zemly-capture.token"), (token as HTMLInputElement).value]).toEqual(["tok-1", "tok-1"]);
});
