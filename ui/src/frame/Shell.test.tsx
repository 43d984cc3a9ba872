// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MemoryPlatform } from "../platform/memory";
import { PlatformProvider } from "../platform/context";
import { makeT } from "../text/locale";
import { createMeetingBus } from "./meetingBus";
import { joinTitles } from "./quitText";
import { useShell } from "./services";
import { QUIT_WRITE_WAIT_MS, Shell } from "./Shell";
import type { ModuleDescriptor, ModuleStatus, ShellServices } from "./types";

const services = new Map<string, ShellServices>();

function probeModule(id: string, title: string, extra: Partial<ModuleDescriptor> = {}): ModuleDescriptor {
  function Activity({ children }: { children: React.ReactNode }) {
    services.set(id, useShell());
    return children;
  }
  return { id, title, View: () => <h2>{`${title} view`}</h2>, Activity, ...extra };
}

const report = (id: string, status: ModuleStatus) => act(() => services.get(id)!.reportStatus(status));

let platform: MemoryPlatform;

async function mountShell(modules: ModuleDescriptor[]) {
  render(
    <PlatformProvider platform={platform}>
      <Shell modules={modules} />
    </PlatformProvider>,
  );
  await act(async () => {}); // listeners, version
}

beforeEach(() => {
  services.clear();
  platform = new MemoryPlatform().handle("set_busy", () => null).handle("set_unsaved", () => null).handle("quit_app", () => null);
});
afterEach(cleanup);

describe("busy relay", () => {
  test("the first render sends the empty list; an equal list is not sent again", async () => {
    await mountShell([probeModule("capture", "Zudoziv")]);
    expect(platform.callsOf("set_busy")).toEqual([{ modules: [] }]);
    await report("capture", { busy: true, label: "live" });
    await report("capture", { busy: true, label: "still live" });
    await report("capture", { busy: false });
    expect(platform.callsOf("set_busy")).toEqual([{ modules: [] }, { modules: ["capture"] }, { modules: [] }]);
  });

  test("a failed send is reported and the list is sent again at the next change", async () => {
    const seen: unknown[] = [];
    await mountShell([probeModule("capture", "Zudoziv")]);
    services.get("capture")!.onDiagnostic((d) => void seen.push(d));
    platform.handle("set_busy", () => {
      throw "bus down";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await report("capture", { busy: true });
    await act(async () => {});
    expect(seen).toEqual([{ type: "set_busy_failed", data: { modules: ["capture"], error: "bus down" } }]);
    expect(error).toHaveBeenCalledWith("[shell]", "set_busy_failed", JSON.stringify({ modules: ["capture"], error: "bus down" }));
    platform.handle("set_busy", () => null);
    await report("capture", { busy: true, label: "again" });
    expect(platform.callsOf("set_busy").at(-1)).toEqual({ modules: ["capture"] });
    error.mockRestore();
  });
});

describe("quit", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout"] }));
  afterEach(() => vi.useRealTimers());

  const settle = () => act(async () => vi.advanceTimersByTimeAsync(600));

  test("menu:quit with nothing busy quits without a dialog", async () => {
    await mountShell([probeModule("capture", "Zudoziv")]);
    act(() => platform.fire("menu:quit"));
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("the quit waits for the modules' last writes and the diagnostic handlers (the trace), however slow the disk", async () => {
    let written!: () => void;
    let traced!: () => void;
    await mountShell([probeModule("capture", "Zudoziv")]);
    await report("capture", { busy: false, whenWritten: () => new Promise<void>((done) => (written = done)) });
    services.get("capture")!.onDiagnostic((d) => (d.type === "quit_app" ? new Promise<void>((done) => (traced = done)) : undefined));
    act(() => platform.fire("menu:quit"));
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    await act(async () => written());
    expect(platform.callsOf("quit_app")).toHaveLength(0);
    await act(async () => traced());
    expect(platform.callsOf("quit_app")).toHaveLength(1);
  });

  test("a write that hangs: the quit gives up waiting after QUIT_WRITE_WAIT_MS, says so and asks; Quit anyway quits", async () => {
    await mountShell([probeModule("capture", "Zudoziv")]);
    await report("capture", { busy: false, whenWritten: () => new Promise(() => {}) });
    act(() => platform.fire("menu:quit"));
    await act(async () => vi.advanceTimersByTimeAsync(QUIT_WRITE_WAIT_MS - 1));
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("dialog").textContent).toContain("Zemly waited 20 s for its last writes, but they have not finished. Quitting now may cut them short.");
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(0);
    fireEvent.click(screen.getByText("Quit anyway"));
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(1);
  });

  test("writes the disk has not taken: they go to the native side, and a quit names them and asks; Keep Zemly open keeps it, once written it quits at once", async () => {
    let written!: () => void;
    const whenWritten = () => new Promise<void>((done) => (written = done));
    await mountShell([probeModule("capture", "Zudoziv")]);
    await report("capture", { busy: false, whenWritten, unsaved: ["notes.txt", "audio_you.mp3"] });
    expect(platform.callsOf("set_unsaved")).toEqual([{ modules: [] }, { modules: ["capture"] }]);
    act(() => platform.fire("menu:quit"));
    const dialog = screen.getByRole("dialog", { name: "Quit Zemly" });
    expect(dialog.textContent).toContain(
      "Not on disk yet: notes.txt, audio_you.mp3. Quitting now loses what they are still missing. Keep Zemly open and it saves them once the disk takes them.",
    );
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(["Keep Zemly open", "Quit anyway"]);
    fireEvent.click(screen.getByText("Keep Zemly open"));
    await settle();
    await act(async () => written());
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(platform.callsOf("quit_app")).toHaveLength(0);

    await report("capture", { busy: false, whenWritten: async () => undefined, unsaved: [] });
    expect(platform.callsOf("set_unsaved").at(-1)).toEqual({ modules: [] });
    act(() => platform.fire("menu:quit"));
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(1);
  });

  test("writes under way go to the native side like held ones; a quit then waits for them without a dialog and quits once they are done", async () => {
    let written!: () => void;
    await mountShell([probeModule("capture", "Zudoziv")]);
    await report("capture", { busy: false, writing: true, whenWritten: () => new Promise<void>((done) => (written = done)) });
    expect(platform.callsOf("set_unsaved").at(-1)).toEqual({ modules: ["capture"] });
    act(() => platform.fire("menu:quit"));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(platform.callsOf("quit_app")).toHaveLength(0);
    await act(async () => written());
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(1);
  });

  test("End and quit while the disk does not take the last writes: after the wait the dialog names them; once written the quit goes on by itself", async () => {
    let written!: () => void;
    const stop = vi.fn(() => services.get("capture")!.reportStatus({ busy: false, unsaved: ["meeting.json"], whenWritten: () => new Promise<void>((done) => (written = done)) }));
    await mountShell([probeModule("capture", "Zudoziv")]);
    await report("capture", { busy: true, label: "live", stop });
    act(() => platform.fire("menu:quit"));
    fireEvent.click(screen.getByText("End and quit"));
    await act(async () => vi.advanceTimersByTimeAsync(QUIT_WRITE_WAIT_MS - 1));
    expect(screen.getByRole("dialog").textContent).toContain("Ending Zudoziv… Zemly quits when it has finished.");
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("dialog").textContent).toContain(
      "Zemly waited 20 s for its last writes, but some are not on disk yet: meeting.json. Quitting now loses what they are still missing.",
    );
    expect(platform.callsOf("quit_app")).toHaveLength(0);
    await act(async () => written());
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(1);
  });

  test("Quit anyway tells the modules, which note what is lost, then quits", async () => {
    const quitUnsaved = vi.fn();
    const diagnostics: unknown[] = [];
    await mountShell([probeModule("capture", "Zudoziv")]);
    services.get("capture")!.onDiagnostic((d) => void diagnostics.push(d));
    await report("capture", { busy: false, whenWritten: () => new Promise(() => {}), unsaved: ["audio_them.mp3"], quitUnsaved });
    act(() => platform.fire("menu:quit"));
    fireEvent.click(screen.getByText("Quit anyway"));
    await settle();
    expect(quitUnsaved).toHaveBeenCalledTimes(1);
    expect(platform.callsOf("quit_app")).toHaveLength(1);
    expect(diagnostics).toEqual([
      { type: "quit_unsaved_asked", data: { files: ["audio_them.mp3"], waited: false } },
      { type: "quit_unsaved", data: { files: ["audio_them.mp3"] } },
      { type: "quit_app" },
    ]);
  });

  test("confirm while the only busy module becomes idle at once quits once", async () => {
    const stop = vi.fn(() => services.get("capture")!.reportStatus({ busy: false }));
    await mountShell([probeModule("capture", "Zudoziv")]);
    await report("capture", { busy: true, label: "live", stop, stopLabel: "Stop" });
    act(() => platform.fire("menu:quit"));
    expect(screen.getByRole("dialog").textContent).toContain("Zudoziv is still running. End it and quit?");
    fireEvent.click(screen.getByText("End and quit"));
    await settle();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(platform.callsOf("quit_app")).toHaveLength(1);
  });

  test("while ending, the list follows the busy modules and the window quits when all are idle", async () => {
    const diagnostics: string[] = [];
    await mountShell([probeModule("a", "Alpha"), probeModule("b", "Beta")]);
    services.get("a")!.onDiagnostic((d) => void diagnostics.push(d.type));
    await report("a", { busy: true, label: "live", stop: () => {} });
    await report("b", { busy: true, stop: () => {} });
    act(() => platform.fire("menu:quit"));
    expect(screen.getByRole("dialog").textContent).toContain("Alpha and Beta are still running. End them and quit?");
    fireEvent.click(screen.getByText("End and quit"));
    act(() => platform.fire("menu:quit")); // a second ⌘Q while ending changes nothing
    expect(screen.queryByText("End and quit")).toBeNull();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Alpha · live", "Beta"]);
    await report("a", { busy: false });
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Beta"]);
    expect(platform.callsOf("quit_app")).toHaveLength(0);
    await report("b", { busy: false });
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(1);
    expect(diagnostics).toEqual(["quit_pending", "quit_app"]);
  });

  test("a failed quit_app shows the failure; Keep Zemly open closes it and a later quit starts over", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    platform.handle("quit_app", () => {
      throw "refused";
    });
    await mountShell([probeModule("capture", "Zudoziv")]);
    act(() => platform.fire("menu:quit"));
    await settle();
    expect(screen.getByRole("dialog").textContent).toContain("Zemly could not quit. Try Ctrl+Q again, or Quit Zemly in the Zemly menu.");
    fireEvent.click(screen.getByText("Keep Zemly open"));
    expect(screen.queryByRole("dialog")).toBeNull();
    platform.handle("quit_app", () => null);
    act(() => platform.fire("menu:quit"));
    await settle();
    expect(platform.callsOf("quit_app")).toHaveLength(2);
  });
});

describe("frame", () => {
  test("sidebar entries, version line, routing and the unknown route", async () => {
    await mountShell([probeModule("capture", "Zudoziv"), probeModule("meetings", "Meetings"), probeModule("hidden", "Hidden", { View: undefined })]);
    const nav = screen.getByRole("navigation", { name: "Modules" });
    expect([...nav.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Home", "Zudoziv", "Meetings"]);
    expect(screen.getByText("v0.1.0").getAttribute("title")).toBe("Zemly 0.1.0");
    expect(screen.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByRole("button", { name: "Meetings" }));
    expect(screen.getByRole("button", { name: "Meetings" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("heading", { name: "Meetings view" })).toBeTruthy();
    act(() => services.get("capture")!.navigate({ module: "nowhere" }));
    expect(screen.getByRole("alert").textContent).toBe("No view for nowhere.");
  });

  test("a failing version leaves no version line", async () => {
    platform.version = new Error("no app extension");
    await mountShell([probeModule("capture", "Zudoziv")]);
    expect(screen.queryByText(/^v/)).toBeNull();
    expect(services.get("capture")!.appVersion).toBeUndefined();
  });

  test("shell:start-meeting invokes the first primary action with navigate", async () => {
    const onInvoke = vi.fn((navigate) => navigate({ module: "capture", params: { view: "live" } }));
    await mountShell([probeModule("capture", "Zudoziv", { home: { primaryAction: { label: "capture.home.startMeeting", onInvoke } } })]);
    expect(screen.getByText("Start meeting", { selector: "button" })).toBeTruthy();
    act(() => platform.fire("shell:start-meeting"));
    expect(onInvoke).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("heading", { name: "Zudoziv view" })).toBeTruthy();
  });

  test("useShell outside the shell fails with its message", () => {
    const Lost = () => <p>{useShell().locale}</p>;
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Lost />)).toThrow("useShell() called outside <Shell>: modules are mounted by the shell, never rendered on their own");
  });
});

test.each([
  [[], ""],
  [["A"], "A"],
  [["A", "B"], "A and B"],
  [["A", "B", "C"], "A, B and C"],
])("joinTitles %j", (titles, text) => {
  expect(joinTitles(titles, makeT("en"))).toBe(text);
});

test("the meeting bus calls its handlers only for a different meeting, and survives a throwing handler", () => {
  const bus = createMeetingBus();
  const seen: unknown[] = [];
  vi.spyOn(console, "error").mockImplementation(() => {});
  bus.subscribeCurrent(() => {
    throw new Error("bad handler");
  });
  bus.subscribeCurrent((m) => seen.push(m));
  const meeting = { eventId: "local-1", folderName: "capture_2026-03-05_090407", startedAt: "2026-03-05T08:04:07.000Z" };
  bus.setCurrent(meeting);
  bus.setCurrent({ ...meeting });
  bus.setCurrent(null);
  bus.setCurrent(null);
  expect(seen).toEqual([meeting, null]);
});
