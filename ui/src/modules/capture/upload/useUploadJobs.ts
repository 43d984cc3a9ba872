// The upload queue: submits a recorded file as a gateway job, files its meeting folder, follows the
// job every pollMs while the gateway is configured, and saves the transcript when it is done. The
// list is kept in local storage so that following resumes after a restart.
import { useCallback, useEffect, useRef, useState } from "react";
import { saveUploadAudio, saveUploadResult, writeUploadMeeting, type UploadDetails } from "../../../folder/files";
import { UPLOAD_ROOT, uploadTitle } from "../../../folder/names";
import type { Files } from "../../../platform/platform";
import { httpStatusOf, type GatewayClient } from "./gateway";
import { isSettled, loadJobs, localJobId, newJob, patchJob, pruneJobs, UPLOAD_JOBS_KEY, type FailReason, type UploadJob } from "./jobs";

export const POLL_MS = 2_000;

export interface UploadSave {
  saveUploadAudio(folderName: string, file: { name: string; bytes: Uint8Array }): Promise<unknown>;
  writeUploadMeeting(folderName: string, details: UploadDetails, fallbackName: string, time: Date): Promise<void>;
  saveUploadResult(folderName: string, transcript: string, languages: Record<string, { translated?: string; summary?: string }>): Promise<void>;
}

export const uploadSave = (files: Files): UploadSave => ({
  saveUploadAudio: (folderName, file) => saveUploadAudio(files, folderName, file),
  writeUploadMeeting: (folderName, details, fallbackName, time) => writeUploadMeeting(files, `${UPLOAD_ROOT}/${folderName}`, details, fallbackName, time),
  saveUploadResult: (folderName, transcript, languages) => saveUploadResult(files, folderName, transcript, languages),
});

export interface UploadOptions {
  pollMs?: number;
  now?: () => Date;
  client: GatewayClient;
  save: UploadSave;
  onImportComplete(folderName: string, kind: string): unknown;
  onTrace(kind: "upload", fields: Record<string, unknown>): void;
}

export interface UploadFile {
  name: string;
  type: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface UploadJobs {
  jobs: UploadJob[];
  /** False when the gateway did not create the job or the folder could not be filed. */
  submit(file: UploadFile, targets: string[], sourceLang: string, details: UploadDetails): Promise<boolean>;
  /** Takes a failed job off the list; any other job stays. */
  remove(id: string): void;
}

function storage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

function readStored(): UploadJob[] {
  try {
    return loadJobs(storage()?.getItem(UPLOAD_JOBS_KEY) ?? null);
  } catch {
    return [];
  }
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useUploadJobs(serverUrl: string, token: string, options: UploadOptions): UploadJobs {
  const [jobs, setJobs] = useState<UploadJob[]>(readStored);
  const jobsRef = useRef(jobs);
  const opts = useRef(options);
  opts.current = options;
  const gateway = useRef({ serverUrl, token });
  gateway.current = { serverUrl, token };
  const starting = useRef(new Set<string>());
  const collecting = useRef(new Set<string>());
  const passRunning = useRef(false);

  const change = useCallback((update: (jobs: UploadJob[]) => UploadJob[]) => {
    const next = pruneJobs(update(jobsRef.current));
    jobsRef.current = next;
    setJobs(next);
    try {
      storage()?.setItem(UPLOAD_JOBS_KEY, JSON.stringify(next));
    } catch {
      // the list is then not kept across a restart
    }
  }, []);
  // Written once at load too, so the jobs cut off by the last quit are stored as failed.
  useEffect(() => change((list) => list), [change]);

  const trace = (fields: Record<string, unknown>) => opts.current.onTrace("upload", fields);
  const find = (id: string) => jobsRef.current.find((job) => job.id === id);
  const patch = (id: string, fields: Partial<UploadJob>) => change((list) => patchJob(list, id, fields));

  const fail = (id: string, step: string, error: unknown, reason?: FailReason) => {
    const httpStatus = error === null ? undefined : httpStatusOf(error);
    const why = reason ?? (step !== "put" && (httpStatus === 401 || httpStatus === 403) ? "unauthorized" : undefined);
    patch(id, { status: "failed", progress: "failed", error: error === null ? null : errorText(error), ...(why ? { reason: why } : {}) });
    trace({ step, jobId: id, ok: false, httpStatus: httpStatus ?? null, reason: why ?? null });
  };

  const collect = async (id: string, base: string, key: string) => {
    if (collecting.current.has(id)) return;
    collecting.current.add(id);
    try {
      const job = find(id);
      if (!job) return;
      const { client, save } = opts.current;
      let transcript: string;
      try {
        transcript = await client.fetchJobResultText(base, key, id, "transcript.txt");
      } catch (error) {
        const httpStatus = httpStatusOf(error);
        if (httpStatus === 404) fail(id, "fetch", error, "result-missing");
        else trace({ step: "fetch", jobId: id, ok: false, httpStatus: httpStatus ?? null, pending: true });
        return;
      }
      const languages: Record<string, { translated?: string; summary?: string }> = {};
      for (const code of job.targets) {
        const text = (name: string) => client.fetchJobResultText(base, key, id, name).catch(() => undefined);
        languages[code] = { translated: await text(`translated_${code}.txt`), summary: await text(`summary_${code}.txt`) };
      }
      try {
        await save.saveUploadResult(job.folderName, transcript, languages);
      } catch (error) {
        fail(id, "save-result", error);
        return;
      }
      if (isSettled(find(id) ?? job)) return;
      patch(id, { status: "done", progress: "done" });
      trace({ step: "done", jobId: id, ok: true });
      try {
        await opts.current.onImportComplete(job.folderName, job.syncKind);
      } catch (error) {
        trace({ step: "sync", jobId: id, ok: false, error: errorText(error) });
      }
    } finally {
      collecting.current.delete(id);
    }
  };

  const statusPass = async (base: string, key: string) => {
    for (const { id } of jobsRef.current) {
      const job = find(id);
      if (!job || isSettled(job) || job.status === "uploading" || starting.current.has(id)) continue;
      let answer;
      try {
        answer = await opts.current.client.getJobStatus(base, key, id);
      } catch (error) {
        const httpStatus = httpStatusOf(error);
        if (httpStatus === 401 || httpStatus === 403) fail(id, "status", error, "unauthorized");
        else if (httpStatus === 404) fail(id, "status", error, "unknown-job");
        continue;
      }
      const now = find(id);
      if (!now || isSettled(now)) continue;
      const detectedLang = typeof answer.detectedLang === "string" ? answer.detectedLang : null;
      if (answer.status === "uploading") {
        fail(id, "status", null, "not-started");
      } else if (answer.status === "done") {
        if (now.status !== "saving") patch(id, { status: "saving", progress: "saving", detectedLang });
        await collect(id, base, key);
      } else {
        patch(id, { status: answer.status, progress: answer.progress, detectedLang, error: answer.error === null ? null : String(answer.error) });
        if (answer.status === "failed") trace({ step: "status", jobId: id, ok: false });
      }
    }
  };

  const passRef = useRef(statusPass);
  passRef.current = statusPass;
  const pollMs = options.pollMs ?? POLL_MS;
  useEffect(() => {
    if (!serverUrl || !token) return;
    const timer = setInterval(() => {
      if (passRunning.current) return;
      passRunning.current = true;
      void passRef.current(serverUrl, token).finally(() => (passRunning.current = false));
    }, pollMs);
    return () => clearInterval(timer);
  }, [serverUrl, token, pollMs]);

  const submit = async (file: UploadFile, targets: string[], sourceLang: string, details: UploadDetails): Promise<boolean> => {
    const { client, save } = opts.current;
    const { serverUrl: base, token: key } = gateway.current;
    const now = opts.current.now?.() ?? new Date();
    const job = newJob(localJobId(now), file.name, now, targets, sourceLang);
    let id = job.id;
    change((list) => [job, ...list]);
    trace({ step: "submit", jobId: id });

    let created;
    try {
      created = await client.createJob(base, key, file.name, targets, sourceLang);
    } catch (error) {
      fail(id, "create", error);
      return false;
    }
    patch(id, { id: created.jobId });
    id = created.jobId;
    trace({ step: "create", jobId: id, ok: true });

    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
      await save.saveUploadAudio(job.folderName, { name: file.name, bytes });
      await save.writeUploadMeeting(job.folderName, details, uploadTitle(file.name), now);
    } catch (error) {
      fail(id, "save", error);
      return false;
    }

    patch(id, { progress: "uploading" });
    try {
      await client.putToSignedUrl(created.uploadUrl, { bytes, type: file.type });
    } catch (error) {
      fail(id, "put", error);
      return true;
    }
    trace({ step: "put", jobId: id, ok: true });

    patch(id, { status: "starting", progress: "starting" });
    starting.current.add(id);
    try {
      const answer = await client.startJob(base, key, id);
      if (answer.status !== "failed") {
        patch(id, { status: answer.status, progress: answer.status });
        trace({ step: "start", jobId: id, ok: true });
      } else {
        trace({ step: "start", jobId: id, ok: false });
      }
    } catch (error) {
      const httpStatus = httpStatusOf(error);
      if (httpStatus === 401 || httpStatus === 403) fail(id, "start", error);
      else if (httpStatus === 404) fail(id, "start", error, "unknown-job");
      else trace({ step: "start", jobId: id, ok: false, httpStatus: httpStatus ?? null, pending: true });
    } finally {
      starting.current.delete(id);
    }
    return true;
  };

  const remove = (id: string) => change((list) => list.filter((job) => job.id !== id || job.status !== "failed"));

  return { jobs, submit, remove };
}
