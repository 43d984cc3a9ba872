// The Live tab's body: what waits for the disk (while anything does, also after the meeting), the
// status band with each side's dot and level bar, the notes card and the captions beside it.
import { Headphones } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLevelMeter } from "../../../audio/useLevelMeter";
import type { Leg } from "../../../audio/meetingSound";
import type { CaptureNode } from "../../../audio/recorder";
import { STALLED_AFTER_MS } from "../../../folder/underWay";
import { useShell } from "../../../frame/services";
import type { CaptionState } from "../captions/state";
import { ImagesStrip } from "../images/ImagesStrip";
import { NotesCard } from "../notes/NotesCard";
import { useCaptureSession } from "../session/CaptureSession";
import { savingLine } from "../session/saving";
import { CaptionsPanel } from "./CaptionsPanel";
import { LegStatusDot } from "./LegStatusDot";
import { SoundNotices } from "./SoundNotices";

export const degradedFor = (captions: CaptionState, side: Leg) => captions.sttDegradedLegs[side] || captions.sttDegradedLegs.unattributed;

/** Whether the page is shown (not minimised or behind another tab). */
function usePageShown(): boolean {
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const follow = () => setShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", follow);
    return () => document.removeEventListener("visibilitychange", follow);
  }, []);
  return shown;
}

/**
 * A side's level: the node reports it only while the bar is shown, and the width follows the latest
 * reading on every animation frame; a frame without a change writes nothing.
 */
function LevelBar({ node, tone }: { node: CaptureNode | null; tone: string }) {
  const level = useLevelMeter(usePageShown() ? node : null);
  const fill = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let shown = "0%";
    let frame = requestAnimationFrame(function paint() {
      const width = `${Math.round(Math.min(100, level.current * 100))}%`;
      if (width !== shown && fill.current) fill.current.style.width = shown = width;
      frame = requestAnimationFrame(paint);
    });
    return () => cancelAnimationFrame(frame);
  }, [level]);
  return (
    <div className="h-2 w-full overflow-hidden rounded-full bg-muted">
      <div ref={fill} className={`h-full ${tone}`} style={{ width: "0%" }} />
    </div>
  );
}

function Side({ label, minWidth, children, bar }: { label: string; minWidth: string; children: ReactNode; bar: ReactNode }) {
  return (
    <div className={`flex flex-1 flex-col gap-1.5 ${minWidth}`}>
      <div className="flex items-center gap-2 text-xs font-medium">
        {children}
        {label}
      </div>
      {bar}
    </div>
  );
}

/** `titleAsked` changes each time the meeting's title is asked for (its field then takes the focus). */
export function LiveBody({ titleAsked }: { titleAsked: number }) {
  const { t } = useShell();
  const s = useCaptureSession();
  const { captions } = s;
  const band = s.inSession || s.error !== null || s.warning !== null;
  const withCaptions = s.isLiveOrFinalizing || captions.history.length > 0;
  const started = s.startedAt !== null;
  const statusLine = t(
    !started ? "capture.notes.statusNotStarted" : s.notesSave.failed ? "capture.notes.statusFailed" : s.notesSave.savedPath ? "capture.notes.statusSaved" : "capture.notes.statusUnsaved",
  );
  const waiting = savingLine(s.saving.waiting, s.saving.trouble, t, s.saving.problem);
  return (
    <div className="flex flex-col gap-4">
      {s.folderMoved && s.folderName && (
        <p role="alert" className="rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm text-amber-800">
          {t("capture.save.folderMoved", { folder: s.folderName })}
        </p>
      )}
      {waiting && (
        <p role="alert" className="rounded-lg border border-destructive/40 bg-destructive/10 p-3 text-sm text-destructive">
          {waiting}
        </p>
      )}
      {s.stalledFiles.length > 0 && (
        <p role="alert" className="rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm text-amber-800">
          {t("capture.save.stalled", { seconds: STALLED_AFTER_MS / 1000, files: s.stalledFiles.join(", ") })}
        </p>
      )}
      {band && (
        <div className="flex flex-col gap-2 rounded-lg border bg-card p-4" data-testid="status-band">
          {s.inSession && (
            <div className="flex flex-wrap items-center gap-6">
              {s.dual ? (
                <>
                  <Side label={t("capture.setup.you")} minWidth="min-w-[200px]" bar={<LevelBar node={s.youNode} tone="bg-primary" />}>
                    <LegStatusDot side="you" up={s.legStatus.you} degraded={degradedFor(captions, "you")} muted={s.micMuted} silent={s.sound.trouble.you !== null} />
                  </Side>
                  <Side label={t("capture.setup.them")} minWidth="min-w-[200px]" bar={<LevelBar node={s.themNode} tone="bg-blue-500" />}>
                    <LegStatusDot side="them" up={s.legStatus.them} degraded={degradedFor(captions, "them")} silent={s.sound.trouble.them !== null} />
                  </Side>
                  <p className="text-xs text-amber-700">
                    <Headphones aria-hidden className="mr-1 inline size-3.5 align-[-0.15em]" />
                    {t("capture.live.headphonesLine1")}
                    <br />
                    {t("capture.live.headphonesLine2")}
                  </p>
                </>
              ) : (
                <Side label={t("capture.live.inputLevel")} minWidth="min-w-[240px]" bar={<LevelBar node={s.youNode} tone="bg-primary" />}>
                  <LegStatusDot side="you" up={s.legStatus.you} degraded={degradedFor(captions, "you")} muted={s.micMuted} silent={s.sound.trouble.you !== null} />
                </Side>
              )}
            </div>
          )}
          {s.inSession && <SoundNotices sound={s.sound} dual={s.dual} micChosen={s.deviceId !== ""} />}
          {s.error && (
            <p role="alert" className="text-sm text-destructive">
              {s.error}
            </p>
          )}
          {s.warning && (
            <p role="status" className="text-sm text-amber-700">
              {s.warning}
            </p>
          )}
        </div>
      )}
      {((s.inSession && !s.meetingOver) || s.visuals.length > 0 || s.screenshotNotice) && (
        <ImagesStrip
          entries={s.visuals.slice(-3)}
          total={s.visuals.length}
          enabled={s.picturesEnabled}
          onImage={s.addImage}
          onCamera={s.openCamera}
          onScreenshot={s.takeScreenshot}
          screenshotNotice={s.screenshotNotice}
          onScreenSettings={s.openScreenSettings}
          onAll={s.openImages}
          shortcutRefused={s.shortcutRefusedKey}
          shortcutKey={s.shortcutKey}
        />
      )}
      <div className={withCaptions ? "grid grid-cols-[1.45fr_1fr] gap-4" : "grid grid-cols-1"}>
        <NotesCard
          details={s.details}
          onDetails={s.patchDetails}
          // Fixed while a meeting runs; once it is over, a title typed names the next meeting.
          titleLocked={started && !s.meetingOver}
          titleAsked={titleAsked}
          notes={s.notes}
          onNotes={s.setNotes}
          onFlush={s.notesSave.flush}
          statusLine={statusLine}
          notesFor={s.notesFor}
          draftElsewhere={s.draftElsewhere}
        />
        {withCaptions && <CaptionsPanel captions={captions} isLive={s.isLiveOrFinalizing} />}
      </div>
    </div>
  );
}
