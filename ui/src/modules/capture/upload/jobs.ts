// Upload jobs: the record, the stored list and the pure steps of the job machine.
import { meetingFolderName, uploadTitle } from "../../../folder/names";
import type { TextFn } from "../../../text/locale";

export const UPLOAD_JOBS_KEY = "zemly-capture.uploadJobs";
/** Settled jobs kept in the stored list beyond the unsettled ones, newest first. */
export const SETTLED_JOBS_KEPT = 200;

export type FailReason = "interrupted" | "not-started" | "unauthorized" | "unknown-job" | "result-missing";

export interface UploadJob {
  id: string;
  filename: string;
  folderName: string;
  targets: string[];
  sourceLang: string;
  status: string;
  progress: string;
  detectedLang: string | null;
  error: string | null;
  reason?: FailReason;
  source: "file-upload";
  syncKind: "meeting";
}

export const SOURCE_LANGS = ["auto", "en", "no", "da", "sv", "de", "zh"] as const;

export const isSettled = (job: UploadJob) => job.status === "done" || job.status === "failed";

export function localJobId(now: Date, random: () => number = Math.random): string {
  const tail = Math.floor(random() * 36 ** 6)
    .toString(36)
    .slice(0, 6);
  return `local-${now.getTime().toString(36)}-${tail}`;
}

export function newJob(id: string, filename: string, now: Date, targets: string[], sourceLang: string): UploadJob {
  return {
    id,
    filename,
    folderName: meetingFolderName(uploadTitle(filename), now),
    targets,
    sourceLang,
    status: "uploading",
    progress: "creating",
    detectedLang: null,
    error: null,
    source: "file-upload",
    syncKind: "meeting",
  };
}

/** The list with one job changed; a settled job never changes again. */
export function patchJob(jobs: UploadJob[], id: string, patch: Partial<UploadJob>): UploadJob[] {
  return jobs.map((job) => (job.id === id && !isSettled(job) ? { ...job, ...patch } : job));
}

/** Every unsettled job and the newest settled ones, so the stored list cannot grow without end. */
export function pruneJobs(jobs: UploadJob[]): UploadJob[] {
  let settled = 0;
  return jobs.filter((job) => !isSettled(job) || ++settled <= SETTLED_JOBS_KEPT);
}

const isJob = (value: unknown): value is UploadJob => {
  const job = value as Record<string, unknown> | null;
  return typeof job === "object" && job !== null && ["id", "filename", "folderName", "status"].every((k) => typeof job[k] === "string");
};

/** The stored list; a job still "uploading" was cut off by the last quit. */
export function loadJobs(stored: string | null): UploadJob[] {
  let value: unknown;
  try {
    value = JSON.parse(stored ?? "null");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(isJob).map((job) =>
    job.status === "uploading" ? { ...job, status: "failed", progress: "failed", reason: "interrupted" } : { ...job, targets: Array.isArray(job.targets) ? job.targets : [] },
  );
}

const REASON_KEYS: Record<FailReason, string> = {
  interrupted: "capture.upload.reason.interrupted",
  "not-started": "capture.upload.reason.notStarted",
  unauthorized: "capture.upload.reason.unauthorized",
  "unknown-job": "capture.upload.reason.unknownJob",
  "result-missing": "capture.upload.reason.resultMissing",
};

/**
 * What a job's row says: the reason of a failure, else the error it stored, else its progress, else
 * its status.
 */
export function jobLine(job: UploadJob, t: TextFn): string {
  if (job.status === "failed") {
    if (job.reason) return t(REASON_KEYS[job.reason]);
    return job.error ? t("capture.upload.failedWith", { error: job.error }) : t("capture.upload.failed");
  }
  return job.progress || job.status;
}
