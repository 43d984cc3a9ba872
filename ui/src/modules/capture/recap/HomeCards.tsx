// The capture module's cards on the home page: the meetings found cut off, the meeting under way,
// the last one, the uploads in progress and the meetings folder.
import { useEffect, useState } from "react";
import { formatDuration } from "../../../folder/names";
import { NotOpened, useOpening } from "../../../frame/NotOpened";
import { useShell } from "../../../frame/services";
import { StatusBadge } from "../../../frame/StatusBadge";
import type { HomeCard } from "../../../frame/types";
import { usePlatform } from "../../../platform/context";
import { buttonOutline, buttonSmallOutline } from "../../../theme/buttons";
import { openMeetingFolder, openMeetingsFolder } from "../folders";
import { degradedFor } from "../live/LiveBody";
import { LegStatusDot } from "../live/LegStatusDot";
import { clockOf } from "../notes/NotesCard";
import { useCaptureSession } from "../session/CaptureSession";
import type { UploadJob } from "../upload/jobs";
import { SyncWord } from "../view/SyncWord";
import { cutOffKey, shortWords } from "./cutOff";
import { sourceFirst, summaryLabel } from "./recap";
import { smallCapsLabel } from "../../../theme/labels";

const secondsSince = (since: number | null) => (since === null ? 0 : Math.max(0, Math.round((performance.now() - since) / 1000)));

/** Whole seconds since `since`, a time of the monotonic clock (never negative; 0 without it), every second. */
export function useElapsedSeconds(since: number | null): number {
  const [seconds, setSeconds] = useState(() => secondsSince(since));
  useEffect(() => {
    setSeconds(secondsSince(since));
    if (since === null) return;
    const timer = setInterval(() => setSeconds(secondsSince(since)), 1_000);
    return () => clearInterval(timer);
  }, [since]);
  return seconds;
}

/** The newest job of each folder, unless it is done or failed. */
export function processingJobs(jobs: readonly UploadJob[]): UploadJob[] {
  const seen = new Set<string>();
  return jobs.filter((job) => !seen.has(job.folderName) && seen.add(job.folderName)).filter((job) => job.status !== "done" && job.status !== "failed");
}

const card = "flex flex-col gap-2 rounded-lg border bg-card p-4";
const cardLabel = `${smallCapsLabel} font-medium text-muted-foreground`;

function CurrentMeetingCard() {
  const { t } = useShell();
  const s = useCaptureSession();
  const elapsed = useElapsedSeconds(s.startedOn);
  if (s.state === "disconnected" || s.meetingOver) return null;
  return (
    <section className={card} aria-label={t("capture.home.currentMeeting")}>
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <p className={cardLabel}>{t("capture.home.currentMeeting")}</p>
          <p className="truncate font-medium">{s.details.name.trim() || t("capture.notes.titlePlaceholder")}</p>
        </div>
        {s.stopLabel && (
          <button type="button" onClick={s.stop} className={s.starting ? buttonSmallOutline : "rounded-md bg-destructive px-2 py-0.5 text-xs text-white"}>
            {s.stopLabel}
          </button>
        )}
      </div>
      <div className="flex items-center gap-3 text-sm">
        {s.statusLabel && <StatusBadge pending={s.starting}>{s.statusLabel}</StatusBadge>}
        {s.startedAt && <span className="font-mono text-xs tabular-nums">{formatDuration(elapsed)}</span>}
        <LegStatusDot side="you" up={s.legStatus.you} degraded={degradedFor(s.captions, "you")} muted={s.micMuted} silent={s.sound.trouble.you !== null} />
        {s.dual && <LegStatusDot side="them" up={s.legStatus.them} degraded={degradedFor(s.captions, "them")} silent={s.sound.trouble.them !== null} />}
      </div>
    </section>
  );
}

function LastMeetingCard() {
  const { t } = useShell();
  const s = useCaptureSession();
  const { notOpened, open } = useOpening();
  if (!s.meetingOver || !s.folderName) return null;
  return (
    <section className={card} aria-label={t("capture.home.lastMeeting")}>
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <p className={cardLabel}>{t("capture.home.lastMeeting")}</p>
          <p className="truncate font-mono text-xs">{s.folderName}</p>
        </div>
        {s.folderOnDisk && (
          <button type="button" className={`${buttonSmallOutline} shrink-0 whitespace-nowrap`} onClick={() => open(s.openFolder())}>
            {t("capture.recap.openFolder")}
          </button>
        )}
      </div>
      <NotOpened target={notOpened} t={t} />
      <div className="flex items-center gap-3 text-xs text-muted-foreground">
        {s.startedAt && <span>{clockOf(s.startedAt)}</span>}
        {s.durationSeconds > 0 && <span>{formatDuration(s.durationSeconds)}</span>}
        <SyncWord status={s.syncStatus} pending={s.syncPending} hasFolder />
      </div>
      {s.folderFiles === null && (
        <p role="alert" className="text-sm text-destructive">
          {t("capture.home.lastMeetingNotSaved")}
        </p>
      )}
      {sourceFirst(s.captions.summaries, s.yourLang).map((summary, k) => (
        <div key={k} className="flex flex-col gap-0.5">
          <p className="text-xs text-muted-foreground">{summaryLabel(summary, s.yourLang, t)}</p>
          <p className="text-sm whitespace-pre-line">{summary.text}</p>
        </div>
      ))}
    </section>
  );
}

/** The meetings found cut off when the page started: what the disk kept of each. */
function CutOffCard() {
  const { t } = useShell();
  const platform = usePlatform();
  const { cutOff } = useCaptureSession();
  const { notOpened, open } = useOpening();
  if (cutOff.length === 0) return null;
  return (
    <section className={card} aria-label={t("capture.home.cutOff")}>
      <p className={cardLabel}>{t("capture.home.cutOff")}</p>
      {cutOff.map(({ folder, name, endedAt, kept, short, leftBy, missing }) => (
        <div key={folder} className="flex flex-col gap-1">
          <div className="flex items-start justify-between gap-2">
            <p className="truncate font-medium">{name}</p>
            <button type="button" className={`${buttonSmallOutline} shrink-0 whitespace-nowrap`} onClick={() => open(openMeetingFolder(platform, folder))}>
              {t("capture.recap.openFolder")}
            </button>
          </div>
          <p className="text-sm text-muted-foreground">{t(cutOffKey({ leftBy, missing }), { time: clockOf(endedAt), files: kept.join(", ") })}</p>
          {missing.length > 0 && <p className="text-sm text-muted-foreground">{t("capture.home.cutOffMissing", { files: missing.join(", ") })}</p>}
          {short.length > 0 && <p className="text-sm text-muted-foreground">{t("capture.home.cutOffShort", { recordings: short.map(shortWords).join("; ") })}</p>}
        </div>
      ))}
      <NotOpened target={notOpened} t={t} />
    </section>
  );
}

function ProcessingCard() {
  const { t } = useShell();
  const { uploadJobs } = useCaptureSession();
  const jobs = processingJobs(uploadJobs);
  if (jobs.length === 0) return null;
  return (
    <section className={card} aria-label={t("capture.home.processing")}>
      <p className={cardLabel}>{t("capture.home.processing")}</p>
      <ul className="flex flex-col gap-1 text-sm">
        {jobs.map((job) => (
          <li key={job.id} className="flex justify-between gap-2">
            <span className="truncate">{job.filename}</span>
            <span className="text-xs text-muted-foreground">{job.progress || job.status}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function MeetingsFolderCard() {
  const { t } = useShell();
  const platform = usePlatform();
  const { notOpened, open } = useOpening();
  return (
    <section className={card} aria-label={t("capture.home.meetings")}>
      <p className={cardLabel}>{t("capture.home.meetings")}</p>
      <button type="button" className={`${buttonOutline} self-start`} onClick={() => open(openMeetingsFolder(platform))}>
        {t("capture.home.openMeetingsFolder")}
      </button>
      <NotOpened target={notOpened} t={t} />
    </section>
  );
}

export const HOME_CARDS: HomeCard[] = [
  { id: "cut-off", Component: CutOffCard },
  { id: "current-meeting", Component: CurrentMeetingCard },
  { id: "last-meeting", Component: LastMeetingCard },
  { id: "processing", Component: ProcessingCard },
  { id: "meetings-folder", Component: MeetingsFolderCard },
];
