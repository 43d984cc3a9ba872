// The main window's frame: sidebar, session strip, routed content, the modules' long-lived
// activities, the busy relay to the native side and the guarded quit.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { usePlatform } from "../platform/context";
import { initialLocale, makeT } from "../text/locale";
import { createDiagnostics } from "./diagnostics";
import { errorText } from "./errorText";
import { useGatewaySettings } from "./gateway";
import { HomePage } from "./HomePage";
import { createMeetingBus } from "./meetingBus";
import { ModuleServices, ServicesByModuleProvider } from "./moduleServices";
import { QuitDialog } from "./QuitDialog";
import type { RunningModule } from "./quitText";
import { SessionStrip } from "./SessionStrip";
import { Sidebar } from "./Sidebar";
import { HOME_ROUTE, type ModuleDescriptor, type ModuleStatus, type Route, type ShellServices } from "./types";
import { useShellModels } from "../settings/models";
import { SettingsDialog } from "../settings/SettingsDialog";
import { ShellTextProvider } from "../settings/shellText";
import { CalendarReminder, SidebarAccount, UpdateNotice } from "../settings/SidebarEntries";

/**
 * How long the quit waits at most for the modules' last writes and the diagnostic handlers (the
 * trace log): far longer than they take on a busy machine, so only a write that hangs is cut off.
 */
export const QUIT_WRITE_WAIT_MS = 20_000;

const delay = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

interface QuitState {
  open: boolean;
  ending: boolean;
  error?: string;
}

export function Shell({ modules }: { modules: ModuleDescriptor[] }) {
  const platform = usePlatform();
  const [locale] = useState(() => initialLocale());
  const t = useMemo(() => makeT(locale), [locale]);
  const settings = useGatewaySettings();
  const [route, navigate] = useState<Route>(HOME_ROUTE);
  const [appVersion, setAppVersion] = useState<string>();
  const [meeting] = useState(createMeetingBus);
  const [diagnostics] = useState(createDiagnostics);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const models = useShellModels(platform, (type, data) => void diagnostics.report({ type, data }));
  useEffect(() => models.detect.setOpen(settingsOpen), [models, settingsOpen]);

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

  // Busy relay: send the busy list whenever it differs from the one last sent (the first render
  // sends the empty list); a failed send is forgotten so the next change sends again.
  const lastSent = useRef<string>(undefined);
  useEffect(() => {
    if (lastSent.current === busyKey) return;
    lastSent.current = busyKey;
    const ids = busyKey ? busyKey.split("\0") : [];
    platform.invoke("set_busy", { modules: ids }).catch((error: unknown) => {
      if (lastSent.current === busyKey) lastSent.current = undefined;
      void diagnostics.report({ type: "set_busy_failed", data: { modules: ids, error: errorText(error) } });
    });
  }, [busyKey, platform, diagnostics]);

  // Quit flow.
  const [quit, setQuit] = useState<QuitState>({ open: false, ending: false });
  const ending = useRef(false);
  const quitting = useRef(false);
  const quitNow = useCallback(async () => {
    if (quitting.current) return;
    quitting.current = true;
    ending.current = false;
    setQuit({ open: false, ending: false });
    const writes = [...statusesRef.current.values()].map((status) => status.whenWritten?.());
    await Promise.race([Promise.allSettled([diagnostics.report({ type: "quit_app" }), ...writes]), delay(QUIT_WRITE_WAIT_MS)]);
    try {
      await platform.invoke("quit_app");
    } catch (error) {
      quitting.current = false;
      const text = errorText(error);
      void diagnostics.report({ type: "quit_app_failed", data: { error: text } });
      setQuit({ open: true, ending: false, error: text });
    }
  }, [platform, diagnostics]);

  const confirmQuit = () => {
    ending.current = true;
    setQuit({ open: true, ending: true });
    const running = busyOf(statusesRef.current);
    void diagnostics.report({ type: "quit_pending", data: { modules: running.map((m) => m.id) } });
    for (const m of running) statusesRef.current.get(m.id)?.stop?.();
    if (busyOf(statusesRef.current).length === 0) void quitNow();
  };
  const cancelQuit = () => {
    ending.current = false;
    setQuit({ open: false, ending: false });
  };
  useEffect(() => {
    if (ending.current && busyKey === "") void quitNow();
  }, [busyKey, quitNow]);

  const running: RunningModule[] = busy.map((m) => ({ id: m.id, title: m.title || m.id, label: statuses.get(m.id)?.label }));
  const lastRunning = useRef(running);
  if (running.length > 0) lastRunning.current = running;
  const shownRunning = quit.ending && running.length === 0 ? lastRunning.current : running;

  // Native events, handled with the latest state.
  const onEvent = useRef<Record<string, () => void>>({});
  onEvent.current = {
    "menu:settings": openSettings,
    "menu:quit": () => {
      if (ending.current) return; // already ending: the dialog is open and waits for the modules
      if (busyOf(statusesRef.current).length > 0) setQuit({ open: true, ending: false });
      else void quitNow();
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

  const servicesOf = useMemo(() => {
    const cache = new Map<string, ShellServices>();
    return (id: string) => {
      let services = cache.get(id);
      if (!services) {
        services = { settings, navigate, appVersion, openSettings, locale, t, onDiagnostic: diagnostics.onDiagnostic, meeting, reportStatus: reporterOf(id) };
        cache.set(id, services);
      }
      return services;
    };
  }, [settings, appVersion, openSettings, locale, t, diagnostics, meeting]);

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
        <SidebarAccount login={models.login} connect={models.connect} openSettings={openSettings} />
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
        <QuitDialog open={quit.open} ending={quit.ending} error={quit.error} running={shownRunning} onCancel={cancelQuit} onConfirm={confirmQuit} t={t} />
      </ServicesByModuleProvider>
    </ShellTextProvider>
  );
}
