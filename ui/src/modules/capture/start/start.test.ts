import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MemoryPlatform } from "../../../platform/memory";
import { INITIAL_VIEW } from "../direct/session";
import { ViewStore, type MeetingSessionDriver, type SessionView, type StartParams } from "../meetingSession";
import { calendarFill, NO_FILL } from "./calendarLink";
import { MeetingStart } from "./meetingStart";
import { accountRefusal, readinessHintKey, wordStartError, type WordingInput } from "./wording";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("wording", () => {
  test.each([
    ["Sign in in Settings to use AI", "capture.setup.aiSignInTitle"],
    ["Unlock the keyring, then start Zemly again to use AI", "capture.setup.aiKeyringLockedTitle"],
    ["Add the Google Cloud project (ai.json)", "capture.setup.aiProjectTitle"],
    ["ai.json: no Azure voice endpoint (voiceLive.endpoint). Fix it, then restart Zemly", "capture.setup.aiProjectInvalidTitle"],
    ["something else", "capture.setup.aiNotReadyTitle"],
    [null, "capture.setup.aiNotReadyTitle"],
  ])("readiness reason %j → %s", (reason, key) => expect(readinessHintKey(reason)).toBe(key));

  test.each([
    ["Only the main window can start a meeting", "not_main", { key: "capture.start.accountUnreachable" }],
    ["No Zemly account is set up", "no_account", { text: "No Zemly account is set up" }],
    ["The Zemly account key is missing. Import the setup file again", "no_key", { text: "The Zemly account key is missing. Import the setup file again" }],
    ["This computer is not connected to the Zemly account. Press Connect in Settings", "not_connected", { text: "This computer is not connected to the Zemly account. Press Connect in Settings" }],
    ["The account could not be read", "unreadable", { key: "capture.start.accountUnreachable" }],
    ["boom", "other", { key: "capture.start.accountUnreachable" }],
    [{ code: 1 }, "other", { key: "capture.start.accountUnreachable" }],
  ])("account refusal %j", (failure, reason, shown) => expect(accountRefusal(failure)).toEqual({ reason, shown }));

  const base: WordingInput = { refusal: null, hosted: false, sessionError: "x", lastFailure: null, serverErrorBeforeLive: false, wentLive: false, microphoneFailure: false };
  test.each<[string, Partial<WordingInput>, unknown]>([
    ["no session error, no error", { sessionError: null }, null],
    ["a refusal wins", { refusal: { text: "No Zemly account is set up" } }, { text: "No Zemly account is set up" }],
    ["direct: Azure busy has its key", { sessionError: "Azure could not take the meeting right now. Try Start again." }, { key: "capture.start.azureBusy" }],
    ["direct: Google setup has its key", { sessionError: "Your company's Google setup does not let Zemly use AI. Ask your IT contact." }, { key: "capture.start.googleSetup" }],
    ["direct: another text as it is", { sessionError: "ai.json: broken" }, { text: "ai.json: broken" }],
    ["direct: a microphone failure", { microphoneFailure: true }, { key: "capture.start.micMac" }],
    ["hosted: watchdog", { hosted: true, lastFailure: "watchdog" }, { key: "capture.start.timedOut" }],
    ["hosted: 409", { hosted: true, lastFailure: { kind: "http", status: 409 } }, { key: "capture.start.alreadyRunning" }],
    ["hosted: 409 with an earlier meeting's end not taken by the service", { hosted: true, lastFailure: { kind: "http", status: 409, unended: true } }, { key: "capture.start.alreadyRunningUnended" }],
    ["hosted: 401", { hosted: true, lastFailure: { kind: "http", status: 401 } }, { text: "This computer is no longer connected to the Zemly account." }],
    ["hosted: 503", { hosted: true, lastFailure: { kind: "http", status: 503 } }, { key: "capture.start.failed" }],
    ["hosted: microphone", { hosted: true, lastFailure: { kind: "NotReadableError" } }, { key: "capture.start.micMac" }],
    ["hosted: no microphone for the capture helper", { hosted: true, lastFailure: { kind: "no-mic" } }, { key: "capture.start.micMac" }],
    ["hosted: network", { hosted: true, lastFailure: { kind: "network" } }, { key: "capture.start.failed" }],
    ["hosted: the audio socket closed before live", { hosted: true, lastFailure: { kind: "socket_closed" } }, { key: "capture.start.audioRefused" }],
    ["hosted: server error before live", { hosted: true, serverErrorBeforeLive: true }, { key: "capture.start.failed" }],
    ["hosted: the session's own text is never shown", { hosted: true }, null],
  ])("%s", (_, input, worded) => expect(wordStartError({ ...base, ...input })).toEqual(worded));
});

describe("the calendar fill", () => {
  const details = { name: "", participants: "", topic: "", references: "" };
  const event = { id: "e1", title: " Planning ", attendees: [{ name: " Ada ", email: "ada@x" }, { email: "bo@x" }, { name: " " }] };
  test("fills blank fields; keeps what the user typed; replaces what the last fill wrote", () => {
    const first = calendarFill(event, details, NO_FILL)!;
    expect(first).toEqual({ patch: { name: "Planning", participants: "Ada, bo@x" }, fill: { eventId: "e1", name: "Planning", participants: "Ada, bo@x" } });
    const next = calendarFill({ id: "e2", title: "Retro" }, { ...details, name: "Planning", participants: "Ada, bo@x" }, first.fill)!;
    expect(next.patch).toEqual({ name: "Retro" });
    expect(calendarFill({ id: "e2", title: "Retro" }, { ...details, name: "Mine" }, first.fill)).toBeNull();
  });
  test("“(no title)” and no attendees fill nothing", () => expect(calendarFill({ id: "e", title: "(no title)" }, details, NO_FILL)).toBeNull());
});

/** A session driver that records its calls. */
class FakeSession implements MeetingSessionDriver {
  store = new ViewStore<SessionView>(INITIAL_VIEW);
  starts: StartParams[] = [];
  stops = 0;
  view = () => this.store.get();
  subscribe = (f: () => void) => this.store.subscribe(f);
  async start(params: StartParams) {
    this.starts.push(params);
    this.store.set({ state: "connecting" });
  }
  async stop() {
    this.stops++;
  }
  dispose() {}
  continueEvent() {}
  dismissAutoEndWarning() {}
}

const PARAMS = { baseUrl: "g", customerToken: "t", eventName: "capture", sourceLang: "no", targetLanguages: ["en"], pipeline: "meeting", audioSource: { kind: "meeting", deviceId: "", micLabel: "", includeMic: true }, allowDual: true } as const satisfies StartParams;

function setup(status: () => unknown, account: () => unknown = () => ({ server: "https://acct", key: "k" })) {
  const platform = new MemoryPlatform().handle("ai_status_get", status).handle("zemly_account_get", account);
  const direct = new FakeSession();
  const relay = new FakeSession();
  const binds: unknown[] = [];
  const trace: unknown[] = [];
  const start = new MeetingStart({
    platform,
    trace: (type, data) => trace.push([type, data]),
    makeDirect: () => direct,
    makeHosted: () => ({ session: relay, reset: () => binds.push("reset"), bind: (a) => binds.push(a) }),
  });
  return { platform, direct, relay, binds, trace, start };
}

describe("the meeting start", () => {
  test("company AI: the direct session starts with the parameters; the state is connecting while asking", async () => {
    let answer!: (v: unknown) => void;
    const s = setup(() => new Promise((done) => (answer = done)));
    const started = s.start.start(PARAMS);
    expect(s.start.view().session.state).toBe("connecting");
    answer({ ready: true, account: false });
    await started;
    expect([s.direct.starts, s.relay.starts, s.binds]).toEqual([[PARAMS], [], ["reset"]]);
  });

  test("a failing ai_status_get counts as the company's cloud", async () => {
    const s = setup(() => Promise.reject("down"));
    await s.start.start(PARAMS);
    expect(s.direct.starts).toHaveLength(1);
  });

  test("hosted: the account binds and the relay starts with the account's server and key, without targets", async () => {
    const s = setup(() => ({ account: true }));
    await s.start.start(PARAMS);
    expect(s.binds).toEqual([{ server: "https://acct", key: "k" }]);
    expect(s.relay.starts).toEqual([{ ...PARAMS, baseUrl: "https://acct", customerToken: "k", targetLanguages: [] }]);
    expect(s.start.view().hosted).toBe(true);
  });

  test.each([
    ["a refusal the user can act on is shown as it is", () => Promise.reject("No Zemly account is set up"), { text: "No Zemly account is set up" }, "no_account"],
    ["an answer without a key", () => ({ server: "https://acct", key: "" }), { key: "capture.start.accountUnreachable" }, "other"],
  ])("hosted: %s", async (_, account, error, reason) => {
    const s = setup(() => ({ account: true }), account);
    await s.start.start(PARAMS);
    expect([s.start.view().error, s.start.view().session.state, s.relay.starts]).toEqual([error, "disconnected", []]);
    expect(s.trace).toEqual([["account_stream", { at: "account_refused", reason }]]);
  });

  test("a refusal is dropped when the setup or sign-in changes (an import of setup files)", async () => {
    const s = setup(() => ({ account: true }), () => Promise.reject("This computer is not connected to the Zemly account. Press Connect in Settings"));
    await s.start.start(PARAMS);
    expect(s.start.view().error).toEqual({ text: "This computer is not connected to the Zemly account. Press Connect in Settings" });
    await Promise.resolve();
    s.platform.fire("login:status", { status: "signedOut" });
    expect(s.start.view().error).toBeNull();
  });

  test.each(["ai_status_get", "zemly_account_get"] as const)("Stop while %s is pending starts nothing and shows no refusal", async (pending) => {
    let release!: () => void;
    const wait = new Promise<void>((done) => (release = done));
    const s = setup(
      () => (pending === "ai_status_get" ? wait.then(() => ({ account: true })) : { account: true }),
      () => (pending === "zemly_account_get" ? wait.then(() => Promise.reject("No Zemly account is set up")) : { server: "s", key: "k" }),
    );
    const started = s.start.start(PARAMS);
    await vi.advanceTimersByTimeAsync(0);
    await s.start.stop();
    release();
    await started;
    expect([s.direct.starts, s.relay.starts, s.start.view().error, s.start.view().session.state, s.direct.stops + s.relay.stops]).toEqual([[], [], null, "disconnected", 0]);
  });

  test("the direct session's microphone failure words its error; Start is ignored while a session runs", async () => {
    const platform = new MemoryPlatform().handle("ai_status_get", () => ({ account: false }));
    let traceOf!: (type: string, data?: Record<string, unknown>) => void;
    const direct = new FakeSession();
    const start = new MeetingStart({ platform, trace: () => undefined, makeDirect: (trace) => ((traceOf = trace), direct) });
    await start.start(PARAMS);
    await start.start(PARAMS);
    expect(direct.starts).toHaveLength(1);
    traceOf("startup_step", { step: "audio", at: "error", kind: "NotFoundError" });
    direct.store.set({ state: "disconnected", error: "Requested device not found" });
    expect(start.view().error).toEqual({ key: "capture.start.micMac" });
  });
});
