import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MemoryPlatform } from "../platform/memory";
import { makeT } from "../text/locale";
import { accountBody, sidebarAccount } from "./accountRules";
import { connectErrorText, destinationText, ownCloudUrl, siteLabel } from "./accountText";
import { CalendarModel } from "./calendarModel";
import { ConnectModel } from "./connectModel";
import { DetectSettingsModel } from "./detectModel";
import { LoginModel, type LoginView } from "./loginModel";
import { tildePath } from "./meetingsFolder";
import { canApply, UPDATE_FIRST_CHECK_MS, UPDATE_INTERVAL_MS, UpdateModel, updateStatusKey, type UpdatePhase } from "./updateModel";

const t = makeT("en");
const flush = () => vi.advanceTimersByTimeAsync(0);

describe("account texts", () => {
  test.each([
    // The registrable domain the native side names, never the last two labels of the host.
    ["zemly.acme.co.uk", "acme.co.uk", "acme.co.uk"],
    ["zemly.acme.co.uk", undefined, "zemly.acme.co.uk"],
    ["https://app.zemly.example/connect?x=1", " ", "app.zemly.example"],
    ["HTTP://Zemly.Example:8443/", null, "zemly.example"],
    ["svn+ssh://a.b.c.example.", undefined, "a.b.c.example"],
    ["localhost:5173", "localhost", "localhost"],
    ["10.1.2.3", undefined, "10.1.2.3"],
    ["https://127.0.0.1:8443/connect", undefined, "127.0.0.1"],
    ["https://[::1]:8443/", undefined, "[::1]"],
    ["  ", undefined, null],
    [42, undefined, null],
  ])("siteLabel(%j, %j) = %j", (value, name, label) => {
    expect(siteLabel(value, name)).toBe(label);
  });

  test("own-cloud page: plain scheme for localhost with a port, secure otherwise", () => {
    expect(ownCloudUrl("localhost:5173/")).toBe("http://localhost:5173/own-cloud");
    expect(ownCloudUrl("app.zemly.example")).toBe("https://app.zemly.example/own-cloud");
  });

  test("destinations", () => {
    expect(destinationText({ vendor: "azure", host: "ai.example", region: "swedencentral", domain: "corp.example", tenantId: "t-1" }, "destination", null, t)).toBe(
      "Azure AI at ai.example in Sweden Central · directory corp.example (t-1)",
    );
    expect(destinationText({ vendor: "google", project: "p1", region: "eu" }, "destination", null, t)).toBe("Google Cloud project p1 in the EU · ");
    expect(destinationText({ vendor: "zemly" }, "destination", "acme.co.uk", t)).toBe("Zemly account at acme.co.uk");
    expect(destinationText({ vendor: "zemly" }, "destination", null, t)).toBe("Zemly account");
  });

  test.each([
    ["Zemly is already connecting", "connect", "Zemly is already connecting", undefined],
    ["socket closed", "connect", "Zemly could not connect. Press Connect again.", undefined],
    [
      "The key could not be saved on this computer (keychain: the keyring is locked)",
      "connect",
      "The key could not be saved on this computer (keychain: the keyring is locked)",
      undefined,
    ],
    ["socket closed", "disconnect", "Zemly could not disconnect. Press Disconnect again.", undefined],
    ["keychain-remove:none", "disconnect", "The key could not be removed from this computer. Press Disconnect again.", undefined],
    [
      "keychain-remove:refused:-25293:com.vostrane.zemly.kest.login",
      "disconnect",
      "Zemly could not remove its key from the keyring. An earlier Zemly build probably saved it. Open a terminal, run this line, then press Disconnect again:",
      "secret-tool clear service com.vostrane.zemly.kest.login account zemly-account",
    ],
    ["keychain-remove:other:7:svc", "disconnect", "Zemly could not remove its key from the keyring. Open a terminal, run this line, then press Disconnect again:", "secret-tool clear service svc account zemly-account"],
    ["keychain-remove:other:7:bad service", "disconnect", "Zemly could not disconnect. Press Disconnect again.", undefined],
  ] as const)("connect error %j after %s", (error, failed, text, command) => {
    expect(connectErrorText(error, failed, t)).toEqual(command ? { text, command } : { text });
  });
});

const view = (v: Partial<LoginView>): LoginView => ({ status: "signedOut", configured: true, direct: true, setup: { state: "ready", destination: { vendor: "google" } }, ...v });

describe("account rules", () => {
  test.each([
    [{ setup: { state: "account" } }, "account"],
    [{ setup: { state: "invalid", reason: "bad" } }, "setup"],
    [{ setup: { state: "none" }, status: "signedIn" }, "setup"],
    [{ configured: false }, "noClient"],
    [{ status: "unavailable" }, "noClient"],
    [{ status: "loading" }, "loading"],
    [{ status: "needsSignIn" }, "needsSignIn"],
    [{ status: "signedIn" }, "signedIn"],
    [{ status: "signingOut", name: "Ann", email: "ann@x" }, "signingOut"],
    [{ status: "locked" }, "locked"],
  ] as [Partial<LoginView>, string][])("section body of %j is %s", (v, body) => {
    expect(accountBody(view(v))).toBe(body);
  });

  test.each([
    [view({ setup: { state: "account" } }), "acme.co.uk", { text: "Zemly account at acme.co.uk" }],
    [view({ setup: { state: "none" } }), null, { text: "Set up sign-in", title: "Import your setup files in Settings → Account" }],
    [view({ status: "signedIn", name: "Ann", email: "ann@x" }), null, { text: "Ann", second: "ann@x", title: "Signed in as Ann · ann@x", person: true }],
    [view({ status: "signedIn", name: "ann@x", email: "ann@x" }), null, { text: "ann@x", title: "Signed in as ann@x · ann@x", person: true }],
    // Who is signed in stays in the entry until the saved sign-in is really gone.
    [view({ status: "signingOut", name: "Ann", email: "ann@x" }), null, { text: "Ann", second: "ann@x", title: "Signing out Ann · ann@x", person: true }],
    [view({ status: "locked" }), null, { text: "Signed in · keyring locked", title: "A sign-in is saved on this computer, but the keyring is locked", warning: true }],
    [view({ status: "signingOut" }), null, { text: "Signed in · keyring locked", title: "A sign-in is saved on this computer, but the keyring is locked", warning: true }],
    [view({ status: "signedOut" }), null, { text: "Not signed in", title: "Sign in in Settings → Account" }],
    [view({ status: "signingIn" }), null, { text: "Signing in…", title: "Waiting for the sign-in in your browser. Open Settings → Account for the page's address, or to cancel" }],
    [view({ status: "needsSignIn", reason: "expired" }), null, { text: "Sign in again", title: "expired", warning: true }],
    [view({ status: "loading" }), null, null],
    [null, null, null],
  ])("sidebar entry %#", (v, site, entry) => {
    expect(sidebarAccount(v, site, t)).toEqual(entry);
  });
});

describe("models", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  test("listen first, then ask once: an event that came first wins over the later answer", async () => {
    let answer!: (v: unknown) => void;
    const platform = new MemoryPlatform().handle("login_status_get", () => new Promise((done) => (answer = done)));
    const login = new LoginModel(platform, () => {});
    login.start();
    await flush();
    platform.fire("login:status", view({ status: "signingIn" }));
    answer(view({ status: "signedOut" }));
    await flush();
    expect(login.view.get()?.status).toBe("signingIn");
    platform.fire("login:status", { nothing: true });
    expect(login.view.get()).toBeNull();
  });

  test("the connect model follows the sign-in view while the setup is a hosted account", async () => {
    const reports: unknown[] = [];
    const platform = new MemoryPlatform()
      .handle("login_status_get", () => view({ setup: { state: "account" } }))
      .handle("zemly_connect_status_get", () => ({ site: "app.zemly.example", connected: true, connecting: false }))
      .handle("zemly_disconnect", () => {
        throw "keychain-remove:none";
      });
    const login = new LoginModel(platform, () => {});
    const connect = new ConnectModel(platform, login, (type, data) => reports.push([type, data]));
    connect.start();
    login.start();
    await flush();
    expect(connect.state.get().view).toEqual({ site: "app.zemly.example", connected: true, connecting: false });
    const first = connect.disconnect();
    void connect.disconnect(); // one operation at a time
    await first;
    expect(connect.state.get()).toMatchObject({ error: "keychain-remove:none", failed: "disconnect", pending: null });
    expect(platform.callsOf("zemly_disconnect")).toHaveLength(1);
    expect(reports).toEqual([["login_failed", { command: "zemly_disconnect", error: "keychain-remove:none" }]]);
    platform.fire("login:status", view({}));
    expect(connect.state.get().view).toBeNull();
  });

  test("the connect model shows the page to open by hand while its connect runs", async () => {
    let answer: (view: unknown) => void = () => {};
    const platform = new MemoryPlatform()
      .handle("login_status_get", () => view({ setup: { state: "account" } }))
      .handle("zemly_connect_status_get", () => ({ site: "app.zemly.example", connected: false, connecting: false }))
      .handle("zemly_connect", () => new Promise((resolve) => (answer = resolve)));
    const login = new LoginModel(platform, () => {});
    const connect = new ConnectModel(platform, login, () => {});
    connect.start();
    login.start();
    await flush();
    platform.fire("zemly:connect-address", "https://app.zemly.example/connect?state=1"); // no connect runs
    expect(connect.state.get().address).toBeNull();
    const connecting = connect.connect();
    platform.fire("zemly:connect-address", "https://app.zemly.example/connect?state=2");
    expect(connect.state.get()).toMatchObject({ pending: "connect", address: "https://app.zemly.example/connect?state=2" });
    answer({ site: "app.zemly.example", connected: true, connecting: false });
    await connecting;
    expect(connect.state.get()).toMatchObject({ pending: null, address: null, view: { connected: true } });
  });

  test("detection: an answer after Settings closed is dropped; a change sends both values at once", async () => {
    const platform = new MemoryPlatform().handle("detect_settings_get", () => ({ supported: true, enabled: true, askOtherApps: false, muted: [{ key: "a", name: "A" }] }));
    platform.handle("detect_settings_set", () => null).handle("detect_unmute", () => null);
    const detect = new DetectSettingsModel(platform, () => {});
    detect.setOpen(true);
    detect.setOpen(false);
    await flush();
    expect(detect.view.get()).toBeNull();
    detect.setOpen(true);
    await flush();
    detect.update({ enabled: false });
    detect.update({ enabled: true });
    detect.unmute("a");
    expect(detect.view.get()).toMatchObject({ enabled: true, muted: [] });
    expect(platform.callsOf("detect_settings_set")).toEqual([
      { enabled: false, askOtherApps: false },
      { enabled: true, askOtherApps: false },
    ]);
  });

  test("calendar: the same last error is reported once, a new one again", async () => {
    const reports: unknown[] = [];
    const platform = new MemoryPlatform().handle("calendar_status_get", () => new Promise(() => {}));
    const calendar = new CalendarModel(platform, (type, data) => reports.push([type, data]));
    calendar.start();
    await flush();
    const calendarView = (lastError: string | null) => ({
      promptEnabled: true,
      attachAttendees: false,
      providers: [{ provider: "google", label: "Google Calendar", configured: true, status: "connected", lastError }],
    });
    for (const error of ["offline", "offline", null, "offline", "denied"]) platform.fire("calendar:status", calendarView(error));
    expect(reports.map((r) => (r as [string, { error: string }])[1].error)).toEqual(["offline", "offline", "denied"]);
  });

  test("update checks fall 5 s and 4 h after start; an Update answered busy brings the button back", async () => {
    let answer: unknown = null;
    const platform = new MemoryPlatform().handle("check_update", () => answer);
    const update = new UpdateModel(platform, () => {});
    update.start();
    await vi.advanceTimersByTimeAsync(UPDATE_FIRST_CHECK_MS - 1);
    expect(platform.callsOf("check_update")).toEqual([]);
    answer = { version: "1.2.0", notes: "faster" };
    await vi.advanceTimersByTimeAsync(1);
    expect(platform.callsOf("check_update")).toEqual([{ baseUrl: "", token: "" }]);
    expect(update.phase.get()).toEqual({ kind: "available", version: "1.2.0", notes: "faster" });
    await vi.advanceTimersByTimeAsync(UPDATE_INTERVAL_MS - UPDATE_FIRST_CHECK_MS - 1);
    expect(platform.callsOf("check_update")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(platform.callsOf("check_update")).toHaveLength(2);

    platform.handle("apply_update", () => Promise.reject("busy"));
    await update.apply();
    expect(update.phase.get().kind).toBe("available");
    platform.handle("apply_update", () => Promise.reject("not_writable"));
    await update.apply();
    expect(update.phase.get()).toMatchObject({ kind: "failed", reason: "not_writable" });
    answer = null;
    await update.check();
    expect(update.phase.get()).toEqual({ kind: "none" });
    update.stop();
  });

  test("an update that did not come up and was rolled back shows as failed and is not offered again", async () => {
    const platform = new MemoryPlatform()
      .handle("check_update", () => ({ version: "2.0.0", notes: null, failed: true }))
      .handle("apply_update", () => new Promise(() => {}));
    const update = new UpdateModel(platform, () => {});
    await update.check();
    expect(update.phase.get()).toEqual({ kind: "failed", version: "2.0.0", notes: null, reason: "did_not_start" });
    expect(updateStatusKey(update.phase.get(), false)).toEqual({ key: "shell.update.failed" });
    expect(canApply(update.phase.get())).toBe(false);
    await update.apply();
    expect(platform.callsOf("apply_update")).toEqual([]);
    // A newer release is offered as new.
    platform.handle("check_update", () => ({ version: "2.0.1", notes: null }));
    await update.check();
    expect(canApply(update.phase.get())).toBe(true);
  });

  test("once installed, the notice says that the new version is starting", async () => {
    const platform = new MemoryPlatform().handle("check_update", () => ({ version: "2.0.0" })).handle("apply_update", () => new Promise(() => {}));
    const update = new UpdateModel(platform, () => {});
    update.start();
    await update.check();
    void update.apply();
    platform.fire("update:progress", { downloaded: 1_000_000, total: 1_000_000 });
    platform.fire("update:starting", { version: "2.0.0" });
    await update.check();
    expect(update.phase.get()).toEqual({ kind: "starting", version: "2.0.0", notes: null });
    expect(updateStatusKey(update.phase.get(), false)).toEqual({ key: "shell.update.starting" });
    expect(canApply(update.phase.get())).toBe(false);
    update.stop();
  });

  test("during an install, checks change nothing and progress moves the line", async () => {
    const platform = new MemoryPlatform().handle("check_update", () => ({ version: "2.0.0" })).handle("apply_update", () => new Promise(() => {}));
    const update = new UpdateModel(platform, () => {});
    update.start();
    await update.check();
    void update.apply();
    platform.fire("update:progress", { downloaded: 999_999, total: 1_000_000 });
    await update.check();
    expect(update.phase.get()).toMatchObject({ kind: "applying", downloaded: 999_999, total: 1_000_000 });
    update.stop();
  });
});

test.each([
  [{ kind: "applying", version: "1", notes: null, downloaded: 999_999, total: 1_000_000 }, false, { key: "shell.update.downloading", percent: 99 }],
  [{ kind: "applying", version: "1", notes: null, downloaded: 1_000_000, total: 1_000_000 }, false, { key: "shell.update.installing" }],
  [{ kind: "applying", version: "1", notes: null, downloaded: 500, total: null }, false, { key: "shell.update.downloadingNoTotal" }],
  [{ kind: "failed", version: "1", notes: null, reason: "other" }, false, { key: "shell.update.failed" }],
  [{ kind: "available", version: "1", notes: null }, true, { key: "shell.update.busy" }],
  [{ kind: "available", version: "1", notes: null }, false, null],
] as [UpdatePhase, boolean, unknown][])("update status line %#", (phase, busy, line) => {
  expect(updateStatusKey(phase, busy)).toEqual(line);
});

test.each([
  ["/home/ann/Documents", "/home/ann", "~/Documents/Zemly"],
  ["/home/ann/Documents/", "/home/ann/", "~/Documents/Zemly"],
  ["/data/docs", "/home/ann", "/data/docs/Zemly"],
  ["/home/annie/Documents", "/home/ann", "/home/annie/Documents/Zemly"],
  ["/home/ann/Documents", null, "/home/ann/Documents/Zemly"],
  ["C:\\Users\\ann\\Documents", "C:\\Users\\ann", "C:\\Users\\ann\\Documents\\Zemly"],
])("meetings folder %s under home %s reads %s", (documents, home, text) => {
  expect(tildePath(documents, home, "Zemly")).toBe(text);
});
