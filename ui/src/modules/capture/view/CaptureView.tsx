// The capture module's screen: the header (tabs, storage sync, Open folder, the meeting setup) and
// the Live or Upload tab's body.
import { useEffect, useRef, useState } from "react";
import { NotOpened, useOpening } from "../../../frame/NotOpened";
import { useShell } from "../../../frame/services";
import { buttonGhost, buttonOutline, buttonSmallOutline } from "../../../theme/buttons";
import { LiveBody } from "../live/LiveBody";
import { useCaptureSession } from "../session/CaptureSession";
import { UploadView } from "../upload/UploadView";
import { ClearDialog } from "./ClearDialog";
import { SetupPopover, SetupSummary } from "./SetupPopover";
import { microphoneLabel, setupReady as isSetupReady, type Picks } from "./setup";
import { SyncWord } from "./SyncWord";

const NO_PICKS: Picks = { pickedWhere: false, pickedTheir: false };

export function CaptureView({ params }: { params?: Record<string, unknown> }) {
  const { t } = useShell();
  const s = useCaptureSession();
  const { setView, prefillFromCalendar, zemlyAccount, view, inSession } = s;
  const [picks, setPicks] = useState<Picks>(NO_PICKS);
  const [open, setOpen] = useState(false);
  const [askingClear, setAskingClear] = useState(false);
  const opening = useOpening();
  const area = useRef<HTMLDivElement>(null);

  // Each visit of the route (the params object is new for each) picks its tab once.
  const actions = useRef({ setView, prefillFromCalendar });
  actions.current = { setView, prefillFromCalendar };
  // Home's "Start meeting" asks for the meeting's title first: each visit for it puts the focus there.
  const [titleAsked, setTitleAsked] = useState(0);
  useEffect(() => {
    const routeView = params?.view;
    if (routeView === "live" || routeView === "upload") actions.current.setView(routeView);
    if (routeView !== "live") return;
    void actions.current.prefillFromCalendar();
    setTitleAsked((asked) => asked + 1);
  }, [params]);
  useEffect(() => {
    if (zemlyAccount && view === "upload") setView("live");
  }, [zemlyAccount, view, setView]);
  // A meeting that goes live forgets the picks: the next one is chosen afresh.
  useEffect(() => {
    if (!inSession) return;
    setPicks(NO_PICKS);
    setOpen(false);
  }, [inSession]);
  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => area.current && !area.current.contains(event.target as Node) && setOpen(false);
    const escape = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);

  const device = s.devices.find((d) => d.name === s.deviceId);
  const micLabel = device ? microphoneLabel(device, s.devices, t) : "";
  const ready = isSetupReady(picks, s.dualMode);
  const canStart = s.ready && !s.starting && ready;
  const summary = { ...picks, dualMode: s.dualMode, yourLang: s.yourLang, theirLang: s.theirLang, translateTo: s.translateTo, zemlyAccount };
  const tab = (which: "live" | "upload", key: string) => (
    <button type="button" aria-pressed={view === which} onClick={() => setView(which)} className={view === which ? buttonOutline : buttonGhost}>
      {t(key)}
    </button>
  );

  return (
    <section className="flex h-full min-h-0 flex-col">
      <header className="flex flex-wrap items-center gap-2 border-b px-6 py-3">
        {tab("live", "capture.header.tabLive")}
        {!zemlyAccount && tab("upload", "capture.header.tabUpload")}
        <SyncWord status={s.syncStatus} pending={s.syncPending} hasFolder={Boolean(s.folderName)} onOpenSettings={s.openSettings} />
        {s.startedAt && s.transcriptPath && (
          <button type="button" className={buttonSmallOutline} onClick={() => opening.open(s.openFolder())}>
            {t("capture.footer.openFolder")}
          </button>
        )}
        {view === "live" && !inSession && (
          <div ref={area} className="relative ml-auto flex items-center gap-2">
            <SetupSummary setup={summary} micLabel={micLabel} open={open} onToggle={() => setOpen((o) => !o)} />
            {!s.ready && (
              <button type="button" className={buttonOutline} onClick={s.openAccount}>
                {t("capture.setup.settings")}
              </button>
            )}
            {s.meetingOver && (
              <button type="button" className={buttonGhost} title={t("capture.setup.clearTitle")} onClick={() => (s.saving.waiting.length > 0 ? setAskingClear(true) : s.onClearAll())}>
                {t("capture.setup.clear")}
              </button>
            )}
            <span title={s.ready ? undefined : t(s.notReadyHintKey)}>
              <button
                type="button"
                aria-haspopup="dialog"
                aria-expanded={open}
                disabled={!s.ready || s.starting}
                onClick={() => {
                  void prefillFromCalendar();
                  setOpen(true);
                }}
                className={`${buttonOutline} border-go bg-go text-white hover:bg-go/90`}
              >
                {t("capture.setup.start")}
              </button>
            </span>
            {open && (
              <SetupPopover
                setup={summary}
                setDualMode={s.setDualMode}
                setYourLang={s.setYourLang}
                setTheirLang={s.setTheirLang}
                setTranslateTo={s.setTranslateTo}
                pickWhere={() => setPicks((p) => ({ ...p, pickedWhere: true }))}
                pickTheir={() => setPicks((p) => ({ ...p, pickedTheir: true }))}
                devices={s.devices}
                deviceId={s.deviceId}
                setDeviceId={s.setDeviceId}
                micLabel={micLabel}
                canStart={canStart}
                setupReady={ready}
                refusedHint={s.ready ? undefined : t(s.notReadyHintKey)}
                onStart={() => {
                  setOpen(false);
                  s.onStart();
                }}
              />
            )}
          </div>
        )}
      </header>
      {opening.notOpened && (
        <div className="border-b px-6 py-2">
          <NotOpened target={opening.notOpened} t={t} />
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto p-6">
        {view === "live" ? (
          <LiveBody titleAsked={titleAsked} />
        ) : (
          <UploadView jobs={s.uploadJobs} submit={s.uploadSubmit} removeJob={s.uploadRemove} configured={Boolean(s.serverUrl && s.token)} openSettings={s.openSettings} />
        )}
      </div>
      {askingClear && s.saving.waiting.length > 0 && (
        <ClearDialog
          files={s.saving.waiting}
          onKeep={() => setAskingClear(false)}
          onClear={() => {
            setAskingClear(false);
            s.onClearAll();
          }}
        />
      )}
    </section>
  );
}
