// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { makeT } from "../../../text/locale";
import { encodeBase64 } from "../base64";
import { INITIAL_CAPTIONS, type CaptionEntry } from "../captions/state";
import type { VisualEntry } from "../visuals/types";
import { formatElapsed, formatSize, PanelView } from "./PanelApp";
import { usePanelBridge } from "./usePanelBridge";
import { PictureSender, type PanelLink } from "./usePanelLink";
import {
  buildPanelSnapshot, createSnapshotEmitter, encodePanelImage, PANEL_IMAGE_MAX_BYTES, panelPhase, readPanelImage, readPanelImageJson, readVisualReport,
  type PanelSnapshot, type SnapshotBody, type SnapshotInput,
} from "./wire";

const t = makeT("en");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const visual = (n: number, extra: Partial<VisualEntry> = {}): VisualEntry => ({
  id: `v${n}`, file: `photo_0${n}.jpg`, takenAt: new Date(Date.UTC(2026, 2, 5, 9, n)), source: "camera", status: "pending", ...extra,
});

const input = (patch: Partial<SnapshotInput> = {}): SnapshotInput => ({
  state: "live", wentLive: true, captionPhase: "live", legStatus: { you: true, them: null },
  degradedLegs: { you: false, them: false, unattributed: false }, micMuted: false, silent: { you: false, them: false }, dual: true, startedAt: new Date(Date.UTC(2026, 2, 5, 9)),
  title: "  ", eventId: "e1", current: INITIAL_CAPTIONS.source, history: [], notes: [], visuals: [], captionsEnded: false,
  saving: { unsaved: [], waiting: [], trouble: undefined },
  ...patch,
});

describe("snapshots", () => {
  test.each([
    ["connecting", true, "live", "starting"],
    ["live", false, "live", "starting"],
    ["live", true, "live", "live"],
    ["reconnecting", true, "live", "reconnecting"],
    ["disconnected", true, "finalizing", "finalizing"],
    ["disconnected", true, "ended", "ended"],
    ["disconnected", false, "live", "idle"],
  ] as const)("state %s, went live %s, captions %s → %s", (state, wentLive, captions, phase) => expect(panelPhase(state, wentLive, captions)).toBe(phase));

  test("bounded: the last 60 captions, 100 notes, 3 pictures with the total; optional keys only where they apply", () => {
    const history: CaptionEntry[] = Array.from({ length: 75 }, (_, i) =>
      i % 2 ? { kind: "translation", text: `t${i}`, ts: i, lang: "en", sourceIds: [i - 1] } : { kind: "source", text: `s${i}`, ts: i, id: i, ...(i % 4 ? {} : { speaker: "you" as const }) },
    );
    const notes = Array.from({ length: 120 }, (_, i) => ({ id: `n${i}`, at: new Date(0), text: `${i}` }));
    const visuals = [visual(1), visual(2, { status: "described", text: "a", kind: "screenshot", model: "m" }), visual(3, { status: "failed", failure: "failed" }), visual(4)];
    const s = buildPanelSnapshot(input({ history, notes, visuals, current: { text: "typing", isFinal: false, speaker: "them" } }), "o");
    expect(s.tail).toHaveLength(60);
    expect(s.tail[0]).toEqual({ kind: "translation", text: "t15", ts: 15, lang: "en" });
    expect(s.tail[1]).toEqual({ kind: "source", text: "s16", ts: 16, speaker: "you" });
    expect(s.notes.map((n) => n.id)).toEqual(notes.slice(20).map((n) => n.id));
    expect(s.visuals.map((v) => Object.keys(v).join())).toEqual(["id,file,at,source,status,text,kind", "id,file,at,source,status,failure", "id,file,at,source,status"]);
    expect([s.visualsTotal, s.name, s.interim, s.imagesOpen]).toEqual([4, "", { text: "typing", speaker: "them" }, true]);
    expect(Object.keys(s).join()).toBe("v,origin,phase,legStatus,degradedLegs,micMuted,silent,dual,startedAt,name,eventId,interim,tail,notes,visuals,visualsTotal,imagesOpen,screenshotsRead,waiting");
  });

  test("ten changes within 100 ms give one sending 250 ms after the first, with the last; then a heartbeat every 5 s", () => {
    const sent: PanelSnapshot[] = [];
    const emitter = createSnapshotEmitter((s) => sent.push(s));
    for (let i = 0; i < 10; i++) {
      emitter.push({ name: `${i}` } as SnapshotBody);
      vi.advanceTimersByTime(10);
    }
    vi.advanceTimersByTime(149);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent.map((s) => [s.name, s.seq])).toEqual([["9", 1]]);
    vi.advanceTimersByTime(10_000);
    expect(sent.map((s) => [s.name, s.seq])).toEqual([["9", 1], ["9", 2], ["9", 3]]);
    emitter.dispose();
    emitter.push({ name: "late" } as SnapshotBody);
    vi.advanceTimersByTime(10_000);
    expect(sent).toHaveLength(3);
  });
});

describe("picture messages", () => {
  const bytes = new Uint8Array([1, 2, 3, 4]);
  const message = (patch: Record<string, unknown> = {}) => ({ v: 1, id: "i", mime: "image/png", source: "paste", size: 4, data: encodeBase64(bytes), ...patch });
  test.each([
    ["good", message(), { ok: true }],
    ["source drop", message({ source: "drop" }), { ok: false, reason: "shape", id: "i" }],
    ["no id", message({ id: undefined }), { ok: false, reason: "shape", id: null }],
    ["v 2", message({ v: 2 }), { ok: false, reason: "shape" }],
    ["not an object", "x", { ok: false, reason: "shape", id: null, size: null, wire: null }],
    ["size over 64 MiB", message({ size: PANEL_IMAGE_MAX_BYTES + 1 }), { ok: false, reason: "too_large" }],
    ["one byte fewer than size", message({ size: 5 }), { ok: false, reason: "corrupt" }],
    ["not Base64", message({ data: "AQID!A==" }), { ok: false, reason: "corrupt" }],
    ["padding inside", message({ data: "AQ==AQ==", size: 6 }), { ok: false, reason: "corrupt" }],
  ])("%s", (_, payload, expected) => expect(readPanelImage(payload)).toMatchObject(expected));

  test("the sent text is the message as JSON.stringify writes it, and reads back to the same bytes", () => {
    for (const [id, length] of [["p1", 0], ["quote \" and \\ back", 1], ["ünïcode ✓", 2], ["\u0001", 5]] as const) {
      const picture = Uint8Array.from({ length }, (_, i) => 250 + i);
      const { json, wire } = encodePanelImage(id, picture, "image/png", "file");
      const text = new TextDecoder().decode(json);
      expect(text).toBe(JSON.stringify({ v: 1, id, mime: "image/png", source: "file", size: length, data: encodeBase64(picture) }));
      expect(wire).toBe(encodeBase64(picture).length);
      const read = readPanelImage(JSON.parse(text));
      expect(read.ok && [...read.bytes]).toEqual([...picture]);
    }
  });

  // The reader over the bytes gives what JSON.parse and the object reader give, whatever the text's shape.
  test.each([
    ["plain", JSON.stringify(message())],
    ["spaces around the colon", '{ "v" : 1, "id" : "i", "mime": "image/png", "source": "paste", "size": 4, "data" : "AQIDBA==" }'],
    ["data first", '{"data":"AQIDBA==","v":1,"id":"i","mime":"image/png","source":"paste","size":4}'],
    ["escaped data", '{"v":1,"id":"i","mime":"image/png","source":"paste","size":4,"data":"AQID\\u0042A=="}'],
    ["a later data wins", '{"data":"AAAAAA==","v":1,"id":"i","mime":"image/png","source":"paste","size":4,"data":"AQIDBA=="}'],
    ["a later data that is no string", '{"data":"AQIDBA==","v":1,"id":"i","mime":"image/png","source":"paste","size":4,"data":7}'],
    ["data inside another value", '{"v":1,"id":"i","mime":"image/png","source":"paste","size":4,"x":{"data":"AQIDBA=="}}'],
    ["a key-like id", '{"v":1,"id":"\\",\\"data\\":\\"","mime":"image/png","source":"paste","size":4,"data":"AQIDBA=="}'],
    ["not Base64", JSON.stringify(message({ data: "AQID!A==" }))],
    ["not JSON", '{"v":1,"data":"AQIDBA=="'],
    ["an array", '["data","AQIDBA=="]'],
  ])("the JSON text read from its bytes: %s", (_, text) => {
    let expected: ReturnType<typeof readPanelImage>;
    try {
      expected = readPanelImage(JSON.parse(text));
    } catch {
      expected = readPanelImage(undefined);
    }
    expect(readPanelImageJson(new TextEncoder().encode(text))).toEqual(expected);
  });

  test("a good message decodes to its bytes", () => {
    const read = readPanelImage(message());
    expect(read.ok && [...read.bytes]).toEqual([1, 2, 3, 4]);
  });

  test("reports are checked and their error cut", () => {
    expect(readVisualReport({ id: "i", size: 1, wire: 4, encodeMs: 0, emitMs: 1, outcome: "acked", roundTripMs: 3, error: "e".repeat(300), extra: 1 })).toEqual({
      id: "i", size: 1, wire: 4, encodeMs: 0, emitMs: 1, outcome: "acked", roundTripMs: 3, error: "e".repeat(200),
    });
    expect(readVisualReport({ id: "i", size: 1, wire: 4, encodeMs: 0, emitMs: 1, outcome: "lost" })).toBeUndefined();
    expect(readVisualReport({ id: "i", size: "1", wire: 4, encodeMs: 0, emitMs: 1, outcome: "acked" })).toBeUndefined();
  });
});

describe("the panel's picture sender", () => {
  function sender() {
    const platform = new MemoryPlatform();
    let n = 0;
    return { platform, sender: new PictureSender(platform, () => Date.now(), () => `p${++n}`) };
  }
  const reports = (platform: MemoryPlatform) =>
    platform.emitted.filter((e) => e.event === "panel:visual-report").map((e) => [(e.payload as { id: string }).id, (e.payload as { outcome: string }).outcome]);

  test("acknowledged, refused, too large and failed emissions answer and report", async () => {
    const { platform, sender: s } = sender();
    const first = s.send(new Uint8Array(3), "image/png", "file");
    await vi.advanceTimersByTimeAsync(0);
    expect(platform.emitted[0]).toMatchObject({ target: "main", event: "panel:visual", payload: { v: 1, id: "p1", mime: "image/png", source: "file", size: 3, data: "AAAA" } });
    s.acknowledge({ id: "p1", ok: true });
    expect(await first).toBe("ok");
    const second = s.send(new Uint8Array(3), "image/png", "paste");
    await vi.advanceTimersByTimeAsync(0);
    s.acknowledge({ id: "p2", ok: "yes" });
    s.acknowledge({ id: "p2", ok: false, reason: "refused" });
    expect(await second).toBe("refused");
    expect(await s.send({ length: PANEL_IMAGE_MAX_BYTES + 1 } as Uint8Array, "image/png", "paste")).toBe("tooLarge");
    platform.emitTo = async (_target, event) => {
      if (event === "panel:visual") throw new Error("bus down");
    };
    expect(await s.send(new Uint8Array(1), "image/jpeg", "paste")).toBe("emitFailed");
    expect(reports(platform)).toEqual([["p1", "acked"], ["p2", "refused"], ["p3", "too_large"]]);
  });

  test("no acknowledgement in 10 s is noAck; a late one is reported once; the seventeenth late transfer pushes out the oldest", async () => {
    const { platform, sender: s } = sender();
    const sends = Array.from({ length: 17 }, () => s.send(new Uint8Array(1), "image/png", "paste"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await Promise.all(sends)).toEqual(Array(17).fill("noAck"));
    await vi.advanceTimersByTimeAsync(2_000);
    s.acknowledge({ id: "p1", ok: true });
    s.acknowledge({ id: "p2", ok: true });
    s.acknowledge({ id: "p2", ok: true });
    const late = platform.emitted.filter((e) => (e.payload as { outcome?: string }).outcome === "acked_late").map((e) => e.payload);
    expect(late).toEqual([expect.objectContaining({ id: "p2", roundTripMs: 12_000 })]);
  });
});

describe("the main window's bridge", () => {
  type Add = (bytes: Uint8Array, mime: string, source: string) => Promise<string | false>;
  function bridge(addImage = vi.fn<Add>(async () => "id")) {
    const platform = new MemoryPlatform().handle("panel_show", () => null).handle("panel_hide", () => null);
    const handlers = { stop: vi.fn(), camera: vi.fn(), screenshot: vi.fn(), openImages: vi.fn(), note: vi.fn(), addImage };
    const traces: unknown[] = [];
    const wrapper = ({ children }: { children: ReactNode }) => <PlatformProvider platform={platform}>{children}</PlatformProvider>;
    const hook = renderHook(({ values }) => usePanelBridge(values, handlers, (type, data) => traces.push([type, data])), { wrapper, initialProps: { values: input({ state: "disconnected", wentLive: false }) } });
    return { platform, handlers, traces, hook };
  }
  const sentTo = (platform: MemoryPlatform, event: string) => platform.emitted.filter((e) => e.event === event && e.target === "panel").map((e) => e.payload);

  test("a snapshot at once after listening and on panel:ready; requests reach their handlers; the panel shows while a session runs", async () => {
    const { platform, handlers, hook } = bridge();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(sentTo(platform, "panel:snapshot")).toEqual([expect.objectContaining({ phase: "idle", seq: 1 })]);
    act(() => platform.fire("panel:ready"));
    act(() => platform.fire("panel:note", { text: "hello" }));
    act(() => platform.fire("panel:note", { text: 3 }));
    act(() => platform.fire("panel:stop"));
    expect(sentTo(platform, "panel:snapshot")).toHaveLength(2);
    expect(handlers.note.mock.calls).toEqual([["hello"]]);
    expect(handlers.stop).toHaveBeenCalledOnce();
    hook.rerender({ values: input({ state: "connecting", wentLive: false }) });
    hook.rerender({ values: input() });
    hook.rerender({ values: input({ state: "disconnected" }) });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(platform.calls.map((c) => c.command)).toEqual(["panel_show", "panel_hide"]);
  });

  test("pictures: accepted, refused by addImage, malformed with and without an id", async () => {
    const addImage = vi.fn<Add>(async () => "id").mockResolvedValueOnce("r1").mockResolvedValueOnce(false);
    const { platform, traces } = bridge(addImage);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const message = (id: string | undefined, patch = {}) => ({ v: 1, id, mime: "image/png", source: "paste", size: 2, data: "AQI=", ...patch });
    for (const payload of [message("a"), message("b"), message("c", { size: 3 }), message(undefined), message("d", { size: PANEL_IMAGE_MAX_BYTES + 1 })]) {
      act(() => platform.fire("panel:visual", payload));
      await act(() => vi.advanceTimersByTimeAsync(0));
    }
    expect(addImage.mock.calls.map((c) => [[...(c[0])], c[1], c[2]])).toEqual([[[1, 2], "image/png", "paste"], [[1, 2], "image/png", "paste"]]);
    expect(sentTo(platform, "panel:visual-ack")).toEqual([
      { id: "a", ok: true },
      { id: "b", ok: false, reason: "refused" },
      { id: "c", ok: false, reason: "malformed" },
      { id: "d", ok: false, reason: "too_large" },
    ]);
    expect(traces).toContainEqual(["panel_visual", { at: "rejected", reason: "shape", id: null, size: 2, wire: 4 }]);
  });
});

describe("the panel page", () => {
  const snapshot = (patch: Partial<PanelSnapshot> = {}): PanelSnapshot => ({
    ...buildPanelSnapshot(input({ title: "Weekly sync" }), "o"), seq: 1, sentAt: 0, ...patch,
  });
  const link = (patch: Partial<PanelLink> = {}): PanelLink => ({
    snapshot: snapshot(), stale: false, elapsedSeconds: 3725,
    sendStop: vi.fn(), sendCamera: vi.fn(), sendScreenshot: vi.fn(), sendOpenImages: vi.fn(), sendNote: vi.fn(),
    sendVisual: vi.fn(async () => "ok" as const), showMain: vi.fn(), moveDisplay: vi.fn(),
    ...patch,
  });

  test("before the first snapshot only the connecting line", () => {
    render(<PanelView link={link({ snapshot: null })} t={t} />);
    expect(document.body.textContent).toBe("Connecting to Zudoziv…");
  });

  test("header: dots, elapsed time, name, phase and stop; one dot in the room; tags of translations and source lines", () => {
    const tail = [{ kind: "source" as const, text: "hei", ts: 1 }, { kind: "translation" as const, text: "hi", ts: 2, lang: "en" }];
    const { rerender } = render(<PanelView link={link({ snapshot: snapshot({ tail }) })} t={t} />);
    expect(screen.getByTestId("panel-elapsed").textContent).toBe("01:02:05");
    expect(document.querySelectorAll("[data-leg]")).toHaveLength(2);
    expect(screen.getByText("original").parentElement!.textContent).toBe("originalhei");
    expect(screen.getByText("EN").parentElement!.textContent).toBe("ENhi");
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    rerender(<PanelView link={link({ snapshot: snapshot({ dual: false, phase: "starting" }) })} t={t} />);
    expect(document.querySelectorAll("[data-leg]")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(screen.getByTestId("panel-phase").textContent).toBe("starting…");
    rerender(<PanelView link={link({ snapshot: snapshot({ name: "" }) })} t={t} />);
    expect(screen.getByText("Untitled meeting")).toBeTruthy();
  });

  test.each([
    ["full", { unsaved: ["notes.txt", "audio_them.mp3"], waiting: ["notes.txt", "audio_them.mp3"], trouble: "full" as const }, "The disk is full. Not saved yet: notes.txt, audio_them.mp3. Zemly keeps them and saves them when there is room."],
    ["unwritable", { unsaved: ["meeting.json"], waiting: ["meeting.json"], trouble: "unwritable" as const }, "Zemly cannot write into the meeting's folder. Not saved yet: meeting.json. Zemly keeps them and tries again."],
    ["lost for good, nothing waiting", { unsaved: ["audio_you.mp3"], waiting: [], trouble: undefined }, null],
  ])("files waiting for the disk (%s) are named at the top, in words the user can act on", (_, saving, line) => {
    render(<PanelView link={link({ snapshot: snapshot({ waiting: buildPanelSnapshot(input({ saving }), "o").waiting }) })} t={t} />);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(line);
  });

  test("the side dots are the main window's: named, holding a side just reported down, ok until a first report, muted as muted, without sound as such", async () => {
    const legStatus = { you: false, them: null };
    const { rerender } = render(<PanelView link={link({ snapshot: snapshot({ legStatus }) })} t={t} />);
    const said = () => [...document.querySelectorAll("[data-leg]")].map((dot) => dot.textContent);
    expect(said()).toEqual(["Your microphone: working", "The call's sound: working"]);
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    expect(said()).toEqual(["Your microphone: not heard", "The call's sound: working"]);
    await act(() => vi.advanceTimersByTimeAsync(11_000));
    expect(said()).toEqual(["Your microphone: not heard", "The call's sound: not heard"]);
    rerender(<PanelView link={link({ snapshot: snapshot({ legStatus: { you: true, them: true }, micMuted: true }) })} t={t} />);
    expect(said()).toEqual(["Your microphone: muted", "The call's sound: working"]);
    // No sound arriving wins over all, at once.
    rerender(<PanelView link={link({ snapshot: snapshot({ legStatus: { you: true, them: true }, micMuted: true, silent: { you: true, them: true } }) })} t={t} />);
    expect(said()).toEqual(["Your microphone: no sound", "The call's sound: no sound"]);
  });

  test("quick notes: Enter sends the trimmed text; blank and stale do nothing", () => {
    const l = link();
    const { rerender } = render(<PanelView link={l} t={t} />);
    fireEvent.click(screen.getByRole("tab", { name: "Notes" }));
    const field = screen.getByRole("textbox", { name: "Quick note" });
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: " decide later " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(l.sendNote).toHaveBeenCalledExactlyOnceWith("decide later");
    expect((field as HTMLInputElement).value).toBe("");
    rerender(<PanelView link={{ ...l, stale: true }} t={t} />);
    expect(screen.getByText("Lost contact with Zudoziv")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Stop" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("textbox", { name: "Quick note" }) as HTMLInputElement).disabled).toBe(true);
  });

  test.each([
    ["stopped from the panel's Stop", "finalizing" as const],
    ["stopped before it went live", "idle" as const],
  ])("a quick note not sent when the meeting is %s goes to that meeting, and the next meeting's field starts empty", (_, after) => {
    const l = link({ snapshot: snapshot({ phase: "live" }) });
    const { rerender } = render(<PanelView link={l} t={t} />);
    fireEvent.click(screen.getByRole("tab", { name: "Notes" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Quick note" }), { target: { value: "follow up on budget" } });
    // The field keeps its text on another tab, as the meeting runs.
    fireEvent.click(screen.getByRole("tab", { name: "Transcript" }));
    fireEvent.click(screen.getByRole("tab", { name: "Notes" }));
    expect((screen.getByRole("textbox", { name: "Quick note" }) as HTMLInputElement).value).toBe("follow up on budget");
    expect(l.sendNote).not.toHaveBeenCalled();
    rerender(<PanelView link={{ ...l, snapshot: snapshot({ phase: after }) }} t={t} />);
    expect(l.sendNote).toHaveBeenCalledExactlyOnceWith("follow up on budget");
    rerender(<PanelView link={{ ...l, snapshot: snapshot({ phase: "live", startedAt: "2026-03-05T10:00:00.000Z" }) }} t={t} />);
    expect((screen.getByRole("textbox", { name: "Quick note" }) as HTMLInputElement).value).toBe("");
    expect(l.sendNote).toHaveBeenCalledOnce();
  });

  test("images: four pictures show the last three and the link; a GIF is refused; a 70 MB picture is not sent", async () => {
    const visuals = [visual(2), visual(3, { status: "described", text: "Menu\nFile", kind: "screenshot" }), visual(4, { status: "failed", failure: "unavailable" })];
    const sendVisual = vi.fn<PanelLink["sendVisual"]>(async (bytes) => (bytes.length > PANEL_IMAGE_MAX_BYTES ? "tooLarge" : "ok"));
    const l = link({ snapshot: snapshot({ visuals: buildPanelSnapshot(input({ visuals: [visual(1), ...visuals] }), "o").visuals, visualsTotal: 4 }), sendVisual });
    render(<PanelView link={l} t={t} />);
    fireEvent.click(screen.getByRole("tab", { name: "Images" }));
    expect(screen.getAllByRole("listitem").map((li) => li.textContent?.slice(5))).toEqual([
      "photo_02.jpgdescribing…", "photo_03.jpgMenu", "photo_04.jpgno description — not available",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "All 4 images" }));
    expect(l.sendOpenImages).toHaveBeenCalledOnce();
    const gif = new File(["GIF89a"], "a.gif", { type: "image/gif" });
    fireEvent.paste(screen.getByRole("tabpanel"), { clipboardData: { files: [gif] } });
    expect(screen.getByRole("status").textContent).toBe("not a supported image — PNG or JPEG only");
    const big = new File([new Uint8Array(70_000_000)], "big.png", { type: "image/png" });
    fireEvent.change(screen.getByTestId("panel-image-picker"), { target: { files: [big] } });
    await act(() => vi.advanceTimersByTimeAsync(0));
    await vi.waitFor(() => expect(screen.getByRole("status").textContent).toBe("not sent — 70.0 MB is over the panel's 67.1 MB limit; add it from the Zudoziv window"));
    expect(sendVisual).toHaveBeenCalledOnce();
  });

  test.each([
    [70_000_000, "70.0 MB"], [67_108_864, "67.1 MB"], [12_345, "12 KB"], [999, "999 B"],
  ])("formatSize(%d) = %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
  test("formatElapsed", () => expect([formatElapsed(0), formatElapsed(3725), formatElapsed(360_000)]).toEqual(["00:00:00", "01:02:05", "100:00:00"]));
});
