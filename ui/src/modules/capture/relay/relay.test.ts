import { describe, expect, test } from "vitest";
import type { TextKey } from "../../../text/table";
import type { StreamHealth } from "../captions/hostedStream";
import type { SessionState } from "../meetingSession";
import { captionStreamUrl, createAccountBinding } from "./binding";
import { hostedNotice } from "./hosted";
import { audioInUrl, createRelayEvent, RelayHttpError } from "./http";
import { classifyStartError, INITIAL_RELAY, reconnectDelay, relayTransition, type RelayAction, type RelayState } from "./machine";

const effects = (state: RelayState, action: RelayAction) => relayTransition(state, action)[1].map((e) => ("ms" in e ? `${e.type}(${e.ms})` : e.type));
const LIVE: RelayState = { phase: "live", attempt: 0, hasBeenLive: true, refused: false };
const CONNECTING: RelayState = { phase: "connecting", attempt: 0, hasBeenLive: false, refused: false };
const dropped = { type: "close", clean: false } as const;
const refusedClose = { type: "close", clean: false, refused: true } as const;
const REFUSED: RelayState = { phase: "live", attempt: 0, hasBeenLive: true, refused: true };

describe("relayTransition", () => {
  test.each<[string, RelayState, RelayAction, RelayState, string[]]>([
    ["start arms the watchdog", INITIAL_RELAY, { type: "userStart" }, CONNECTING, ["armStartWatchdog(45000)"]],
    ["the transport connects while connecting", CONNECTING, { type: "transportReady" }, CONNECTING, ["connectTransport"]],
    ["…and not after a stop", INITIAL_RELAY, { type: "transportReady" }, INITIAL_RELAY, []],
    ["ready goes live", CONNECTING, { type: "ready" }, LIVE, ["clearStartWatchdog"]],
    ["the watchdog abandons a start", CONNECTING, { type: "startTimeout" }, INITIAL_RELAY, ["reportStartTimeout", "disposeTransport", "disposeAudio", "endEvent"]],
    ["…but not a live meeting", LIVE, { type: "startTimeout" }, LIVE, []],
    ["stop tears everything down", LIVE, { type: "userStop" }, INITIAL_RELAY, ["clearStartWatchdog", "disposeTransport", "disposeAudio", "endEvent"]],
    ["the service's clean close ends as a stop does, and says who ended it", LIVE, { type: "close", clean: true }, INITIAL_RELAY, ["reportServiceEnded", "clearStartWatchdog", "disposeTransport", "disposeAudio", "endEvent"]],
    ["…also while reconnecting", { phase: "reconnecting", attempt: 3, hasBeenLive: true, refused: false }, { type: "close", clean: true }, INITIAL_RELAY, ["reportServiceEnded", "clearStartWatchdog", "disposeTransport", "disposeAudio", "endEvent"]],
    ["sockets found stale are reopened at once, the sound kept", LIVE, { type: "stale" }, { phase: "reconnecting", attempt: 0, hasBeenLive: true, refused: false }, ["clearStartWatchdog", "disposeTransport", "scheduleRetry(0)"]],
    ["…and left alone while they are being reopened or before the meeting is live", CONNECTING, { type: "stale" }, CONNECTING, []],
    ["a drop before ever live ends the start and says so", CONNECTING, dropped, INITIAL_RELAY, ["reportSocketClosed", "clearStartWatchdog", "disposeTransport", "disposeAudio", "endEvent"]],
    ["…and so does a clean close", CONNECTING, { type: "close", clean: true }, INITIAL_RELAY, ["reportSocketClosed", "clearStartWatchdog", "disposeTransport", "disposeAudio", "endEvent"]],
    ["the first drop of a live meeting retries at once", LIVE, dropped, { phase: "reconnecting", attempt: 0, hasBeenLive: true, refused: false }, ["clearStartWatchdog", "disposeTransport", "scheduleRetry(0)"]],
    ["the service refusing the you socket (the account's key) says so and asks no more, the sound kept", LIVE, refusedClose, REFUSED, ["clearStartWatchdog", "reportRefused"]],
    ["…also when it refuses a reopening", { phase: "reconnecting", attempt: 2, hasBeenLive: true, refused: false }, refusedClose, REFUSED, ["clearStartWatchdog", "reportRefused"]],
    ["…and the refused socket is not reopened when the sockets are found stale", REFUSED, { type: "stale" }, REFUSED, []],
    ["a refusal before ever live ends the start and says so", CONNECTING, refusedClose, INITIAL_RELAY, ["reportSocketClosed", "clearStartWatchdog", "disposeTransport", "disposeAudio", "endEvent"]],
    ["the retry timer reconnects", { phase: "reconnecting", attempt: 2, hasBeenLive: true, refused: false }, { type: "retryTimer" }, { phase: "reconnecting", attempt: 2, hasBeenLive: true, refused: false }, ["connectTransport"]],
    ["…only while reconnecting", LIVE, { type: "retryTimer" }, LIVE, []],
  ])("%s", (_, state, action, next, expected) => {
    expect(relayTransition(state, action)[0]).toEqual(next);
    expect(effects(state, action)).toEqual(expected);
  });

  test("drops retry after 0, 0.5, 1, 2 and 4 s, then every 4 s for the meeting's life, never releasing its sound; ready resets the count", () => {
    let state = LIVE;
    const drops: string[][] = [];
    for (let drop = 1; drop <= 12; drop++) {
      drops.push(effects(state, dropped));
      state = relayTransition(state, dropped)[0];
    }
    expect(drops.map((e) => e.at(-1))).toEqual(["scheduleRetry(0)", "scheduleRetry(500)", "scheduleRetry(1000)", "scheduleRetry(2000)", ...Array(8).fill("scheduleRetry(4000)")]);
    expect(drops.flat().filter((e) => e === "disposeAudio" || e === "endEvent")).toEqual([]);
    expect(state).toMatchObject({ phase: "reconnecting", attempt: 11 });

    let again = relayTransition(relayTransition(LIVE, dropped)[0], dropped)[0];
    again = relayTransition(again, { type: "ready" })[0];
    expect(effects(again, dropped)).toContain("scheduleRetry(0)");
  });

  test("reconnectDelay", () => {
    expect([-1, 0, 1, 2, 3, 4, 5, 40].map(reconnectDelay)).toEqual([0, 0, 500, 1000, 2000, 4000, 4000, 4000]);
  });

  test("classifyStartError", () => {
    expect(classifyStartError(new RelayHttpError(409), "create_event")).toEqual({ kind: "http", status: 409 });
    expect(classifyStartError(new TypeError("offline"), "create_event")).toEqual({ kind: "network" });
    expect(classifyStartError(new DOMException("no", "NotAllowedError"), "getusermedia")).toEqual({ kind: "NotAllowedError" });
    expect(classifyStartError(new Error("worklet"), "pcm_worklet")).toEqual({ kind: "other" });
  });
});

describe("the account binding", () => {
  const hosted = () => {
    const store = createAccountBinding();
    store.bindAccount({ server: "https://svc.example/base/", key: "zemly_ak_secret" });
    return store;
  };

  test.each<[string, [string | undefined, boolean][], { lastId: number | null; incomplete: boolean; cleanEnd: boolean }]>([
    ["every caption and the end", [["1", false], ["2", false], ["3", false], ["4", true]], { lastId: 4, incomplete: false, cleanEnd: true }],
    ["a gap", [["1", false], ["2", false], ["4", false], ["5", true]], { lastId: 5, incomplete: true, cleanEnd: true }],
    ["a first caption other than 1", [["2", false]], { lastId: 2, incomplete: true, cleanEnd: false }],
    ["the end after a gap in numbers", [["1", false], ["3", true]], { lastId: 3, incomplete: true, cleanEnd: false }],
    ["a repeat changes nothing", [["1", false], ["2", false], ["2", false], ["1", false], ["3", true]], { lastId: 3, incomplete: false, cleanEnd: true }],
    ["a caption without a usable number", [["1", false], ["x7", false], ["2", true]], { lastId: 2, incomplete: true, cleanEnd: true }],
    ["an end without a number does not count as missed", [["1", false], [undefined, true]], { lastId: 1, incomplete: false, cleanEnd: false }],
    ["16 digits are not a number", [["1234567890123456", false]], { lastId: null, incomplete: true, cleanEnd: false }],
  ])("noteCaptionId: %s", (_, ids, expected) => {
    const store = hosted();
    for (const [id, end] of ids) store.noteCaptionId(id, end);
    expect(store.getAccountBinding()).toMatchObject(expected);
  });

  test("events, the stream address, the forgotten key and the cloud mode", () => {
    const store = hosted();
    const seen: unknown[] = [];
    store.subscribeAccountBinding((b) => seen.push(b.eventId));
    expect(captionStreamUrl(store.getAccountBinding())).toBeNull();
    store.setBindingEvent("ev 1", "a/b");
    store.setBindingEvent("ev 1", null);
    expect(seen).toEqual(["ev 1"]);
    expect(captionStreamUrl(store.getAccountBinding())).toBe("https://svc.example/base/api/events/ev%201/stream?access=a%2Fb");
    store.forgetAccountKey();
    expect(store.getAccountBinding()).toMatchObject({ key: null, eventId: "ev 1", access: "a/b" });

    store.noteStreamHealth("late");
    expect(store.getAccountBinding().stream).toBe("late");

    store.resetAccountBinding();
    store.setBindingEvent("ev 2", "x");
    store.noteCaptionId("1", false);
    store.noteStreamHealth("paused");
    expect(store.getAccountBinding()).toMatchObject({ mode: "cloud", eventId: null, lastId: null, stream: null });
  });

  test("no address sends the key or the access in clear beyond this computer", () => {
    const store = createAccountBinding();
    store.bindAccount({ server: "http://svc.example", key: "k" });
    store.setBindingEvent("e", "a");
    expect(captionStreamUrl(store.getAccountBinding())).toBeNull();
    expect(() => audioInUrl("http://svc.example", "e", null)).toThrow("must use https");
    expect(audioInUrl("http://127.0.0.1:8080/x?y#z", "e/1", "them")).toBe("ws://127.0.0.1:8080/api/audio-in/e%2F1?speaker=them");
    expect(audioInUrl("https://svc.example/base?q=1", "e", null)).toBe("wss://svc.example/api/audio-in/e");
  });
});

test.each<[string, { state: SessionState; serviceEnded: boolean; accountRefused?: boolean }, StreamHealth | null, TextKey | null]>([
  ["live, captions flowing", { state: "live", serviceEnded: false }, "open", null],
  ["the sockets being reopened", { state: "reconnecting", serviceEnded: false }, "open", "capture.hosted.paused"],
  ["the stream refused or cut", { state: "live", serviceEnded: false }, "paused", "capture.hosted.paused"],
  ["the stream silent", { state: "live", serviceEnded: false }, "late", "capture.hosted.late"],
  ["the sockets down weigh more than a silent stream", { state: "reconnecting", serviceEnded: false }, "late", "capture.hosted.paused"],
  ["over: the stream's state no longer counts", { state: "disconnected", serviceEnded: false }, "paused", null],
  ["ended by the service", { state: "disconnected", serviceEnded: true }, "open", "capture.hosted.serviceEnded"],
  ["the account refused: not blamed on the network", { state: "live", serviceEnded: false, accountRefused: true }, "refused", "capture.hosted.refused"],
  ["…while the other side's socket is being reopened", { state: "reconnecting", serviceEnded: false, accountRefused: true }, "paused", "capture.hosted.refused"],
  ["…and its end refused after the stop", { state: "disconnected", serviceEnded: false, accountRefused: true }, "open", "capture.hosted.refused"],
])("the live view's notice: %s", (_, view, stream, key) => {
  expect(hostedNotice({ accountRefused: false, ...view }, stream)).toBe(key);
});

describe("createRelayEvent", () => {
  const answer = (status: number, body: unknown) => async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status });

  test("the request: on the server's origin, the Bearer key and the body in order", async () => {
    const seen: { url: string; options: RequestInit }[] = [];
    const created = await createRelayEvent(
      async (url, options) => {
        seen.push({ url, options: options as RequestInit });
        return new Response(JSON.stringify({ id: "e1", dual_capture: true, access: "acc" }));
      },
      "https://svc.example/some/path?q#f",
      "zemly_ak_k",
      { name: "Weekly", sourceLang: "no", targetLanguages: [], pipeline: "meeting", sourceLanguages: { you: "no", them: "en" } },
    );
    expect(created).toEqual({ id: "e1", dualCapture: true, access: "acc" });
    expect(seen[0].url).toBe("https://svc.example/api/events");
    expect(seen[0].options.headers).toEqual({ Authorization: "Bearer zemly_ak_k", "Content-Type": "application/json" });
    expect(seen[0].options.body).toBe('{"name":"Weekly","mode":"relay","source_lang":"no","target_languages":[],"pipeline":"meeting","source_languages":{"you":"no","them":"en"}}');
  });

  test.each([
    [answer(409, { error: "busy" }), "Event creation failed (409)"],
    [answer(200, "not json"), "Server response missing event id"],
    [answer(200, { id: "" }), "Server response missing event id"],
    [answer(201, { id: 7 }), "Server response missing event id"],
  ])("refusals %#", async (fetch, message) => {
    await expect(createRelayEvent(fetch, "https://s", "k", { name: "n", sourceLang: "en", targetLanguages: [], pipeline: "meeting" })).rejects.toThrow(message);
  });
});
