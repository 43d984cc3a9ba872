// The side panel's page: the meeting as the last snapshot shows it, and the actions that matter
// while the user is in another application. It holds no meeting state: every action is an event
// to the main window.
import { Camera, Frame, MonitorUp, PanelTopOpen, Plus } from "lucide-react";
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { imageExtension, pickImageFile } from "../../../folder/names";
import { firstLine, pendingLabelKey } from "../../../folder/visual";
import { SUPPORTED_IMAGE_TYPES } from "../../../folder/names";
import { initialLocale, makeT, type TextFn } from "../../../text/locale";
import { buttonDestructive, buttonGhost, buttonOutline, buttonPrimary } from "../../../theme/buttons";
import { LegStatusDot } from "../live/LegStatusDot";
import { savingLine } from "../session/saving";
import { usePanelLink, type PanelLink, type SendResult } from "./usePanelLink";
import { PANEL_IMAGE_MAX_BYTES, type PanelImageSource, type PanelPhase, type PanelSnapshot } from "./wire";

type Tab = "samtale" | "notater" | "bilder";
const TABS: { key: Tab; label: string }[] = [
  { key: "samtale", label: "capture.panel.tabTranscript" },
  { key: "notater", label: "capture.panel.tabNotes" },
  { key: "bilder", label: "capture.panel.tabImages" },
];

const PHASES: Record<PanelPhase, { label?: string; stop?: string }> = {
  idle: { label: "capture.panel.phaseIdle" },
  starting: { label: "capture.panel.phaseStarting", stop: "capture.panel.cancel" },
  live: { stop: "capture.panel.stop" },
  reconnecting: { label: "capture.panel.phaseReconnecting", stop: "capture.panel.stop" },
  finalizing: { label: "capture.panel.phaseFinalizing" },
  ended: { label: "capture.panel.phaseEnded" },
};

export type ImageNotice = "unsupported" | "readFailed" | "refused" | "tooLarge" | "emitFailed" | "noAck";
const NOTICE_KEYS: Record<ImageNotice, string> = {
  unsupported: "capture.visual.unsupported",
  readFailed: "capture.visual.readFailed",
  refused: "capture.visual.refused",
  tooLarge: "capture.panel.imageTooLarge",
  emitFailed: "capture.panel.imageEmitFailed",
  noAck: "capture.panel.imageNoAck",
};

/** Decimal units: "70.0 MB", "12 KB", "999 B". */
export function formatSize(bytes: number): string {
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  if (bytes >= 1_000) return `${Math.round(bytes / 1_000)} KB`;
  return `${bytes} B`;
}

const pad = (n: number) => String(n).padStart(2, "0");
/** HH:MM:SS of whole seconds. */
export const formatElapsed = (seconds: number) => `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor((seconds % 3600) / 60))}:${pad(seconds % 60)}`;
const clock = (iso: string) => {
  const at = new Date(iso);
  return `${pad(at.getHours())}:${pad(at.getMinutes())}`;
};

interface Sending {
  seq: number;
  size: number;
}

/** Pictures picked or pasted in the panel: checked, read, sent, and the notice they leave. */
export function usePanelImages(sendVisual: PanelLink["sendVisual"]) {
  const [sending, setSending] = useState<Sending[]>([]);
  const [notice, setNotice] = useState<{ kind: ImageNotice; size: number } | null>(null);
  const seq = useRef(0);
  const take = async (file: Blob, source: PanelImageSource) => {
    if (!imageExtension(file.type)) {
      setNotice({ kind: "unsupported", size: file.size });
      return;
    }
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      setNotice({ kind: "readFailed", size: file.size });
      return;
    }
    const item = { seq: ++seq.current, size: bytes.length };
    setSending((list) => [...list, item]);
    let result: SendResult;
    try {
      result = await sendVisual(bytes, file.type, source);
    } catch {
      result = "emitFailed";
    }
    setSending((list) => list.filter((s) => s !== item));
    setNotice(result === "ok" ? null : { kind: result, size: item.size });
  };
  return { sending, notice, setNotice, take };
}

const smallCaps = "text-[11px] uppercase tracking-wide";

function Transcript({ snapshot, t }: { snapshot: PanelSnapshot; t: TextFn }) {
  const end = useRef<HTMLDivElement>(null);
  const { tail, interim } = snapshot;
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [tail.length, interim?.text]);
  if (tail.length === 0 && !interim) return <p className="p-3 text-sm text-muted-foreground">{t("capture.panel.captionsEmpty")}</p>;
  return (
    <div className="flex flex-col gap-1.5 p-3 text-sm">
      {tail.map((line, i) => (
        <p key={i} className={line.kind === "translation" ? "text-foreground" : "text-foreground/70"}>
          <span className={`${smallCaps} mr-1.5 text-muted-foreground`}>
            {line.kind === "translation" && line.lang ? line.lang.toUpperCase() : line.speaker ? line.speaker.toUpperCase() : t("capture.panel.sourceTag")}
          </span>
          {line.text}
        </p>
      ))}
      {interim && (
        <p className="italic text-foreground/60">
          <span className={`${smallCaps} mr-1.5 not-italic text-muted-foreground`}>{t("capture.panel.interimTag")}</span>
          {interim.text}
        </p>
      )}
      <div ref={end} />
    </div>
  );
}

/** The quick note being typed; the panel holds it so that it is the meeting's whichever tab shows. */
interface QuickNote {
  draft: string;
  setDraft(text: string): void;
}

/** The phases of a meeting that runs: a note typed then is that meeting's. */
const RUNNING: readonly PanelPhase[] = ["starting", "live", "reconnecting"];

/**
 * The quick note, kept with its meeting: what is typed and not sent when the meeting stops goes to
 * it then, so that it is not left in the field for the next meeting's Enter.
 */
function useQuickNote(link: PanelLink): QuickNote {
  const [draft, setDraft] = useState("");
  const running = link.snapshot !== null && RUNNING.includes(link.snapshot.phase);
  const wasRunning = useRef(running);
  useEffect(() => {
    if (wasRunning.current && !running && draft.trim()) {
      link.sendNote(draft);
      setDraft("");
    }
    wasRunning.current = running;
    // Only the meeting's stop sends it; the draft and the link as they are then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running]);
  return { draft, setDraft };
}

function Notes({ link, note: { draft, setDraft }, t }: { link: PanelLink; note: QuickNote; t: TextFn }) {
  const end = useRef<HTMLDivElement>(null);
  const notes = link.snapshot!.notes;
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [notes.length]);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (link.stale) return;
    const text = draft.trim();
    if (!text) return;
    link.sendNote(text);
    setDraft("");
  };
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto p-3 text-sm">
        {notes.length === 0 ? (
          <p className="text-muted-foreground">{t("capture.panel.notesEmpty")}</p>
        ) : (
          notes.map((note) => (
            <div key={note.id} className="mb-2">
              <span className="mr-1.5 tabular-nums text-muted-foreground">{clock(note.at)}</span>
              <span className="whitespace-pre-wrap break-words">{note.text}</span>
            </div>
          ))
        )}
        <div ref={end} />
      </div>
      <input
        aria-label={t("capture.panel.quickNote")}
        placeholder={t("capture.panel.quickNotePlaceholder")}
        className="m-2 rounded-md border border-input bg-background px-2 py-1 text-sm"
        value={draft}
        disabled={link.stale}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}

function Images({ link, images, enabled, t }: { link: PanelLink; images: ReturnType<typeof usePanelImages>; enabled: boolean; t: TextFn }) {
  const snapshot = link.snapshot!;
  const picker = useRef<HTMLInputElement>(null);
  const noticeText = images.notice
    ? t(NOTICE_KEYS[images.notice.kind], { size: formatSize(images.notice.size), max: formatSize(PANEL_IMAGE_MAX_BYTES) })
    : null;
  return (
    <div className="flex min-h-0 flex-1 flex-col p-3 text-sm">
      <div className="flex items-center gap-2">
        {enabled && <span className="text-muted-foreground">{t("capture.visual.pasteHint")}</span>}
        <button type="button" aria-label={t("capture.panel.addImage")} title={t("capture.panel.addImage")} className={`${buttonGhost} ml-auto`} disabled={!enabled} onClick={() => picker.current?.click()}>
          <Plus size={16} />
        </button>
        <input
          ref={picker}
          type="file"
          hidden
          accept={SUPPORTED_IMAGE_TYPES.join(",")}
          data-testid="panel-image-picker"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            if (file) void images.take(file, "file");
          }}
        />
      </div>
      {(images.sending.length > 0 || noticeText) && (
        <div role="status" className="my-2">
          {images.sending.map((s) => (
            <p key={s.seq}>{t("capture.panel.imageSending", { size: formatSize(s.size) })}</p>
          ))}
          {noticeText && <p className="text-warning">{noticeText}</p>}
        </div>
      )}
      {snapshot.visuals.length === 0 ? (
        <p className="mt-2 text-muted-foreground">{t("capture.panel.imagesEmpty")}</p>
      ) : (
        <ul className="mt-2 flex flex-col gap-1">
          {snapshot.visuals.map((visual) => {
            const described = visual.status === "described" && visual.text !== undefined;
            const state = described
              ? visual.kind === "screenshot" ? firstLine(visual.text!) : visual.text!
              : visual.status === "pending"
                ? t(pendingLabelKey(visual.kind ?? "photo", snapshot.screenshotsRead))
                : t(visual.failure === "unavailable" ? "capture.visual.unavailable" : "capture.visual.failed");
            return (
              <li key={visual.id} className="truncate">
                <span className="mr-1.5 tabular-nums text-muted-foreground">{clock(visual.at)}</span>
                <span className="mr-1.5">{visual.file}</span>
                <span className={described ? "text-foreground" : "text-foreground/60"}>{state}</span>
              </li>
            );
          })}
        </ul>
      )}
      <div className="h-6">
        {snapshot.visualsTotal > 3 && (
          <button type="button" className="text-sm underline underline-offset-2" onClick={link.sendOpenImages}>
            {t("capture.visual.allImages", { count: snapshot.visualsTotal })}
          </button>
        )}
      </div>
    </div>
  );
}

export function PanelView({ link, t }: { link: PanelLink; t: TextFn }) {
  const [tab, setTab] = useState<Tab>("samtale");
  const images = usePanelImages(link.sendVisual);
  const note = useQuickNote(link);
  const { snapshot, stale } = link;
  const imagesEnabled = !!snapshot?.imagesOpen && !stale;

  // A paste anywhere in the page: a picture while pictures can be added; text pastes go on as usual.
  const onPaste = (event: ClipboardEvent) => {
    if (!imagesEnabled) return;
    const picked = pickImageFile(Array.from(event.clipboardData?.files ?? []));
    if (picked === undefined) return;
    event.preventDefault();
    if (picked === "unsupported") images.setNotice({ kind: "unsupported", size: 0 });
    else void images.take(picked, "paste");
  };

  if (!snapshot) return <div className="flex h-screen items-center justify-center text-sm text-muted-foreground">{t("capture.panel.connecting")}</div>;
  const phase = PHASES[snapshot.phase] ?? PHASES.idle;
  const degraded = snapshot.degradedLegs;
  return (
    <div className="flex h-screen flex-col bg-background text-foreground" onPaste={onPaste}>
      {stale && <p className={`${smallCaps} px-3 pt-2 text-warning`}>{t("capture.panel.lostContact")}</p>}
      {snapshot.waiting && (
        <p role="alert" className="px-3 pt-2 text-sm text-destructive">
          {savingLine(snapshot.waiting.files, snapshot.waiting.trouble, t)}
        </p>
      )}
      <header className="flex flex-col gap-1.5 border-b border-border p-3">
        <div className="flex items-center gap-2">
          <LegStatusDot side="you" up={snapshot.legStatus.you} degraded={degraded.you || degraded.unattributed} muted={snapshot.micMuted} silent={snapshot.silent.you} />
          {snapshot.dual && <LegStatusDot side="them" up={snapshot.legStatus.them} degraded={degraded.them || degraded.unattributed} silent={snapshot.silent.them} />}
          <span className="text-sm tabular-nums" data-testid="panel-elapsed">{formatElapsed(link.elapsedSeconds)}</span>
          <span className="ml-auto flex items-center gap-1">
            <button type="button" aria-label={t("capture.panel.showMain")} title={t("capture.panel.showMain")} className={buttonGhost} onClick={link.showMain}>
              <PanelTopOpen size={16} />
            </button>
            <button type="button" aria-label={t("capture.panel.moveDisplay")} title={t("capture.panel.moveDisplay")} className={buttonGhost} onClick={link.moveDisplay}>
              <MonitorUp size={16} />
            </button>
            {phase.stop && (
              <button type="button" className={buttonDestructive} disabled={stale} onClick={link.sendStop}>
                {t(phase.stop)}
              </button>
            )}
          </span>
        </div>
        <p className="truncate text-sm font-medium" title={snapshot.name || undefined}>
          {snapshot.name || t("capture.notes.titlePlaceholder")}
        </p>
        <div className="flex gap-2">
          <button type="button" className={buttonPrimary} disabled={!imagesEnabled} onClick={link.sendCamera}>
            <Camera size={16} /> {t("capture.panel.camera")}
          </button>
          <button type="button" className={buttonOutline} disabled={!imagesEnabled} onClick={link.sendScreenshot}>
            <Frame size={16} /> {t("capture.panel.screenshot")}
          </button>
        </div>
        {phase.label && <p className={`${smallCaps} text-muted-foreground`} data-testid="panel-phase">{t(phase.label)}</p>}
      </header>
      <main id={`panel-tab-${tab}`} role="tabpanel" className="flex min-h-0 flex-1 flex-col overflow-y-auto">
        {tab === "samtale" && <Transcript snapshot={snapshot} t={t} />}
        {tab === "notater" && <Notes link={link} note={note} t={t} />}
        {tab === "bilder" && <Images link={link} images={images} enabled={imagesEnabled} t={t} />}
      </main>
      <nav role="tablist" aria-label={t("capture.panel.tablist")} className="grid grid-cols-3">
        {TABS.map(({ key, label }) => (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={tab === key}
            aria-controls={`panel-tab-${key}`}
            className={`${smallCaps} py-2 ${tab === key ? "border-t-2 border-foreground" : "border-t border-border text-muted-foreground"}`}
            onClick={() => setTab(key)}
          >
            {t(label)}
          </button>
        ))}
      </nav>
    </div>
  );
}

export function PanelApp() {
  const [t] = useState(() => makeT(initialLocale()));
  const link = usePanelLink();
  return <PanelView link={link} t={t} />;
}
