// The main window's frame: sidebar, session strip, routed content, the modules' long-lived
// activities, the busy relay to the native side and the guarded quit.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { usePlatform } from "../platform/context";
import { initialLocale, makeT } from "../text/locale";
import { createDiagnostics, type Diagnostics } from "./diagnostics";
import { errorText } from "./errorText";
import { useGatewaySettings } from "./gateway";
import { HomePage } from "./HomePage";
import { createMeetingBus } from "./meetingBus";
import { ModuleServices, ServicesByModuleProvider } from "./moduleServices";
import { QuitDialog } from "./QuitDialog";
import type { QuitStep, RunningModule } from "./quitText";
import { SessionStrip } from "./SessionStrip";
import { Sidebar } from "./Sidebar";
import { HOME_ROUTE, type ModuleDescriptor, type ModuleStatus, type Route, type ShellServices } from "./types";
import { useShellModels } from "../settings/models";
import { SettingsDialog } from "../settings/SettingsDialog";
import { ShellTextProvider } from "../settings/shellText";
import { CalendarReminder, SidebarAccount, UpdateNotice } from "../settings/SidebarEntries";
import { updateInstalling } from "../settings/updateModel";

/**
 * How long a quit waits for the modules' last writes and the diagnostic handlers (the trace log):
 * far longer than they take on a busy machine. Writes still not on disk by then are named, and the
 * user chooses whether to quit without them.
 */
export const QUIT_WRITE_WAIT_MS = 20_000;

const delay = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

const CLOSED: QuitStep = { step: "closed" };

/**
 * Sends the list to the native side with `command` whenever it differs from the one last sent (the
 * first render sends the empty list); a failed send is reported and forgotten, so the next change
 * sends again.
 */
function useListRelay(command: "set_busy" | "set_unsaved", ids: string[], diagnostics: Diagnostics) {
  const platform = usePlatform();
  const key = ids.join("\0");
  const lastSent = useRef<string>(undefined);
  useEffect(() => {
    if (lastSent.current === key) return;
    lastSent.current = key;
    const modules = key ? key.split("\0") : [];
    platform.invoke(command, { modules }).catch((error: unknown) => {
      if (lastSent.current === key) lastSent.current = undefined;
      void diagnostics.report({ type: `${command}_failed`, data: { modules, error: errorText(error) } });
    });
  }, [command, key, platform, diagnostics]);
}

/** The files the modules hold that the disk has not taken, in module order. */
const unsavedOf = (modules: ModuleDescriptor[], statuses: ReadonlyMap<string, ModuleStatus>) => modules.flatMap((m) => statuses.get(m.id)?.unsaved ?? []);
/** Every file not on disk yet: those held, and those being written now (a disk that does not answer keeps them so). */
const notOnDiskOf = (modules: ModuleDescriptor[], statuses: ReadonlyMap<string, ModuleStatus>) => [
  ...new Set([...unsavedOf(modules, statuses), ...modules.flatMap((m) => statuses.get(m.id)?.underWay?.() ?? [])]),
];

export function Shell({ modules }: { modules: ModuleDescriptor[] }) {
  const platform = usePlatform();
  const [locale] = useState(() => initialLocale());
  const t = useMemo(() => makeT(locale), [locale]);
  const settings = useGatewaySettings();
  const [route, navigate] = useState<Route>(HOME_ROUTE);
  const [appVersion, setAppVersion] = useState<string>();
  const [meeting] = useState(createMeetingBus);
  const [diagnostics] = useState(createDiagnostics);
  // Where Settings opened: at its top, or at the account (from the sidebar's account entry).
  const [settingsOpen, setSettingsOpen] = useState<false | "top" | "account">(false);
  const openSettings = useCallback(() => setSettingsOpen("top"), []);
  const openAccount = useCallback(() => setSettingsOpen("account"), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const models = useShellModels(platform, (type, data) => void diagnostics.report({ type, data }));
  useEffect(() => models.detect.setOpen(settingsOpen !== false), [models, settingsOpen]);

  // Statuses by module id: the ref for decisions made inside event handlers, the state for drawing.
  const statusesRef = useRef<ReadonlyMap<string, ModuleStatus>>(new Map());
  const [statuses, setStatuses] = useState(statusesRef.current);
  const reporters = useRef(new Map<string, (status: ModuleStatus) => void>());
  const reporterOf = (id: string) => {
    let reporter = reporters.current.get(id);
    if (!reporter) {
      reporter = (status) => {
        const next = new Map(statusesRef.current).set(id, status);
        statusesRef.current = next;
        setStatuses(next);
      };
      reporters.current.set(id, reporter);
    }
    return reporter;
  };

  const busyOf = (map: ReadonlyMap<string, ModuleStatus>) => modules.filter((m) => map.get(m.id)?.busy);
  const busy = busyOf(statuses);
  const busyKey = busy.map((m) => m.id).join("\0");
  const notOnDisk = notOnDiskOf(modules, statuses);

  // The native side asks the page before a quit or a close while a module is busy or holds writes
  // the disk has not taken, or has writes under way (the quit waits for those).
  useListRelay("set_busy", busy.map((m) => m.id), diagnostics);
  useListRelay("set_unsaved", modules.filter((m) => statuses.get(m.id)?.unsaved?.length || statuses.get(m.id)?.writing).map((m) => m.id), diagnostics);

  // Quit flow. Every step that waits checks that its attempt is still the current one: Keep Zemly
  // open (or a new attempt) leaves the waits of the one before without effect.
  const [quit, setQuitState] = useState<QuitStep>(CLOSED);
  const quitRef = useRef(quit);
  const setQuit = useCallback((next: QuitStep) => {
    quitRef.current = next;
    setQuitState(next);
  }, []);
  const attempt = useRef(0);
  const leaving = useRef<number>(undefined);
  const exiting = useRef(false);
  const allWritten = useCallback(() => Promise.allSettled([...statusesRef.current.values()].map((status) => status.whenWritten?.())), []);

  const exit = useCallback(async () => {
    if (exiting.current) return;
    exiting.current = true;
    setQuit(CLOSED);
    await Promise.race([diagnostics.report({ type: "quit_app" }), delay(QUIT_WRITE_WAIT_MS)]);
    try {
      await platform.invoke("quit_app");
    } catch (error) {
      exiting.current = false;
      const text = errorText(error);
      void diagnostics.report({ type: "quit_app_failed", data: { error: text } });
      setQuit({ step: "failed", error: text });
    }
  }, [platform, diagnostics, setQuit]);

  /** Asks whether to quit without what is not on disk; quits by itself once it all is. */
  const askUnsaved = useCallback(
    (asked: number, waited: boolean) => {
      setQuit({ step: "unsaved", waited });
      void diagnostics.report({ type: "quit_unsaved_asked", data: { files: notOnDiskOf(modules, statusesRef.current), waited } });
      void allWritten().then(() => {
        if (asked === attempt.current && quitRef.current.step === "unsaved") void exit();
      });
    },
    [modules, allWritten, diagnostics, exit, setQuit],
  );

  /** Nothing runs any more: quits once every write is on disk; asks when they are not within the wait. */
  const leave = useCallback(
    async (asked: number) => {
      if (leaving.current === asked) return;
      leaving.current = asked;
      const written = await Promise.race([allWritten().then(() => true), delay(QUIT_WRITE_WAIT_MS).then(() => false)]);
      if (asked !== attempt.current) return;
      if (written) void exit();
      else askUnsaved(asked, true);
    },
    [allWritten, askUnsaved, exit],
  );

  const confirmQuit = () => {
    setQuit({ step: "ending" });
    const running = busyOf(statusesRef.current);
    void diagnostics.report({ type: "quit_pending", data: { modules: running.map((m) => m.id) } });
    for (const m of running) statusesRef.current.get(m.id)?.stop?.();
  };
  const quitAnyway = () => {
    void diagnostics.report({ type: "quit_unsaved", data: { files: notOnDiskOf(modules, statusesRef.current) } });
    for (const status of statusesRef.current.values()) status.quitUnsaved?.();
    void exit();
  };
  const cancelQuit = () => {
    attempt.current += 1;
    setQuit(CLOSED);
  };
  useEffect(() => {
    if (quit.step === "ending" && busyKey === "") void leave(attempt.current);
  }, [quit.step, busyKey, leave]);

  const running: RunningModule[] = busy.map((m) => ({ id: m.id, title: m.title || m.id, label: statuses.get(m.id)?.label }));
  const lastRunning = useRef(running);
  if (running.length > 0) lastRunning.current = running;
  const shownRunning = quit.step === "ending" && running.length === 0 ? lastRunning.current : running;

  // Native events, handled with the latest state.
  const onEvent = useRef<Record<string, () => void>>({});
  onEvent.current = {
    "menu:settings": openSettings,
    "menu:quit": () => {
      // Already asking or ending: the dialog is open; already quitting: nothing more to do.
      if (quitRef.current.step !== "closed" || exiting.current) return;
      const asked = ++attempt.current;
      if (busyOf(statusesRef.current).length > 0) setQuit({ step: "asking" });
      else if (unsavedOf(modules, statusesRef.current).length > 0) askUnsaved(asked, false);
      // Writes under way (or none): quits once they are on disk, and asks should that take too long.
      // No dialog meanwhile: keys typed just before the quit, still on their way, would press its button.
      else void leave(asked);
    },
    "shell:start-meeting": () => modules.find((m) => m.home?.primaryAction)?.home?.primaryAction?.onInvoke(navigate),
  };
  useEffect(() => {
    let gone = false;
    const unlisten: (() => void)[] = [];
    for (const event of Object.keys(onEvent.current)) {
      platform
        .listen(event, () => onEvent.current[event]())
        .then((stop) => (gone ? stop() : unlisten.push(stop)))
        .catch((error: unknown) => console.error("[shell] cannot listen to", event, error));
    }
    return () => {
      gone = true;
      unlisten.forEach((stop) => stop());
    };
  }, [platform]);

  useEffect(() => {
    let gone = false;
    platform.appVersion().then(
      (version) => !gone && setAppVersion(version),
      () => undefined, // no version line, and appVersion stays absent
    );
    return () => {
      gone = true;
    };
  }, [platform]);

  const update = useMemo(() => ({ installing: () => updateInstalling(models.update.phase.get()), subscribe: models.update.phase.subscribe }), [models]);
  const servicesOf = useMemo(() => {
    const cache = new Map<string, ShellServices>();
    return (id: string) => {
      let services = cache.get(id);
      if (!services) {
        services = { settings, navigate, appVersion, openSettings, openAccount, locale, t, onDiagnostic: diagnostics.onDiagnostic, meeting, reportStatus: reporterOf(id), update };
        cache.set(id, services);
      }
      return services;
    };
  }, [settings, appVersion, openSettings, openAccount, locale, t, diagnostics, meeting, update]);

  const current = modules.find((m) => m.id === route.module && m.View);
  let content: ReactNode;
  if (route.module === HOME_ROUTE.module) {
    content = <HomePage modules={modules} t={t} navigate={navigate} />;
  } else if (current?.View) {
    content = (
      <ModuleServices id={current.id}>
        <current.View params={route.params} />
      </ModuleServices>
    );
  } else {
    content = (
      <p role="alert" className="p-8 text-destructive">
        {t("shell.unknownRoute", { module: route.module })}
      </p>
    );
  }

  const layout = (
    <div className="flex h-screen">
      <Sidebar modules={modules} statuses={statuses} route={route} navigate={navigate} appVersion={appVersion} t={t}>
        <SidebarAccount login={models.login} connect={models.connect} openSettings={openAccount} />
        <CalendarReminder calendar={models.calendar} openSettings={openSettings} />
        <UpdateNotice update={models.update} busy={busy.length > 0} />
      </Sidebar>
      <div className="flex min-w-0 flex-1 flex-col">
        <SessionStrip busy={busy.map((m) => ({ module: m, status: statuses.get(m.id)! }))} />
        <main className="min-h-0 flex-1 overflow-auto">{content}</main>
      </div>
      {settingsOpen && (
        <SettingsDialog
          models={models}
          settings={settings}
          gatewayLocked={modules.some((m) => statuses.get(m.id)?.gatewayLocked)}
          modules={modules}
          at={settingsOpen}
          onClose={closeSettings}
        />
      )}
    </div>
  );

  // The first module's Activity is outermost.
  const withActivities = modules.reduceRight<ReactNode>(
    (children, m) => (m.Activity ? <ModuleServices key={m.id} id={m.id}><m.Activity>{children}</m.Activity></ModuleServices> : children),
    layout,
  );

  return (
    <ShellTextProvider value={t}>
      <ServicesByModuleProvider value={servicesOf}>
        {withActivities}
        <QuitDialog
          state={quit}
          running={shownRunning}
          unsaved={notOnDisk}
          waitSeconds={QUIT_WRITE_WAIT_MS / 1000}
          onCancel={cancelQuit}
          onConfirm={confirmQuit}
          onQuitAnyway={quitAnyway}
          t={t}
        />
      </ServicesByModuleProvider>
    </ShellTextProvider>
  );
}
