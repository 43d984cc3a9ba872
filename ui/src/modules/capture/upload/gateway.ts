// The transcription gateway's jobs interface: five requests, each with a time-out, and errors whose
// text carries the HTTP status so that the upload queue can read it back (httpStatusOf).
import type { HttpOptions } from "../../../platform/platform";

export const JSON_TIMEOUT_MS = 30_000;
export const START_TIMEOUT_MS = 120_000;
const UPLOAD_BASE_MS = 30_000;
const UPLOAD_BYTES_PER_SECOND = 50_000;

export type FetchFn = (url: string, options?: HttpOptions) => Promise<Response>;

export interface CreatedJob {
  jobId: string;
  uploadUrl: string;
}

export interface JobStatus {
  jobId: string;
  status: string;
  progress: string;
  detectedLang: unknown;
  targets: unknown;
  error: unknown;
}

export interface GatewayClient {
  createJob(base: string, token: string, filename: string, targetLanguages: string[], sourceLang: string): Promise<CreatedJob>;
  putToSignedUrl(uploadUrl: string, file: { bytes: Uint8Array; type?: string }): Promise<void>;
  startJob(base: string, token: string, jobId: string): Promise<{ status: string }>;
  getJobStatus(base: string, token: string, jobId: string): Promise<JobStatus>;
  fetchJobResultText(base: string, token: string, jobId: string, name: string): Promise<string>;
}

/** 30 s plus 1 s for every started 50,000 bytes. */
export const uploadTimeoutMs = (bytes: number) => UPLOAD_BASE_MS + Math.ceil(bytes / UPLOAD_BYTES_PER_SECOND) * 1000;

/** The three digits after the first "failed (", or undefined (a time-out, a network failure). */
export function httpStatusOf(error: unknown): number | undefined {
  const text = error instanceof Error ? error.message : String(error ?? "");
  const match = /failed \((\d{3})\)/.exec(text);
  return match ? Number(match[1]) : undefined;
}

// A job id or a file name from the gateway goes into a request path carrying the bearer token, so
// only plain names are used: anything else could point the request (and the token) elsewhere.
const SAFE_NAME = /^[A-Za-z0-9._-]{1,128}$/;
export const isSafeName = (name: string) => SAFE_NAME.test(name) && name !== "." && name !== "..";

function safe(name: string, what: string): string {
  if (!isSafeName(name)) throw new Error(`the gateway's ${what} "${name.slice(0, 80)}" is not a plain name`);
  return name;
}

/** The base address with its path replaced by `path`, without query or fragment. */
export function gatewayUrl(base: string, path: string): string {
  const url = URL.canParse(base) ? new URL(base) : null;
  if (url?.protocol !== "https:" && url?.protocol !== "http:") throw new Error(`the server address "${base.slice(0, 80)}" is not a full address starting with https://`);
  url.pathname = path;
  url.search = "";
  url.hash = "";
  return url.toString();
}

/** A fetch that gives up after `ms`, the whole body included. */
export function withTimeout(fetchFn: FetchFn, ms: number): FetchFn {
  return async (url, options = {}) => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(new Error(`Request timed out after ${ms} ms`)), ms);
    try {
      const response = await fetchFn(url, { ...options, signal: abort.signal });
      const body = await response.arrayBuffer();
      if (abort.signal.aborted) throw abort.signal.reason;
      return new Response(body.byteLength > 0 ? body : null, { status: response.status, statusText: response.statusText, headers: response.headers });
    } catch (error) {
      throw abort.signal.aborted ? abort.signal.reason : error;
    } finally {
      clearTimeout(timer);
    }
  };
}

const asText = (value: unknown, fallback: string) => (value === undefined || value === null ? fallback : String(value));

async function json(response: Response): Promise<Record<string, unknown>> {
  const value: unknown = JSON.parse(await response.text());
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

export function gatewayClient(fetchFn: FetchFn): GatewayClient {
  const authorized = (token: string, extra: Record<string, string> = {}) => ({ Authorization: `Bearer ${token}`, ...extra });
  return {
    async createJob(base, token, filename, targetLanguages, sourceLang) {
      const url = gatewayUrl(base, "/api/jobs/transcribe");
      const response = await withTimeout(fetchFn, JSON_TIMEOUT_MS)(url, {
        method: "POST",
        headers: authorized(token, { "Content-Type": "application/json" }),
        body: JSON.stringify({ filename, targetLanguages, sourceLang }),
      });
      if (!response.ok) throw new Error(`create job failed (${response.status}) ${await response.text().catch(() => "")}`);
      const answer = await json(response);
      return { jobId: safe(asText(answer.jobId, ""), "job id"), uploadUrl: asText(answer.uploadUrl, "") };
    },
    async putToSignedUrl(uploadUrl, file) {
      const response = await withTimeout(fetchFn, uploadTimeoutMs(file.bytes.length))(uploadUrl, {
        method: "PUT",
        // The signed address is its own authorization; the media type goes along when known.
        headers: file.type ? { "Content-Type": file.type } : {},
        body: file.bytes,
      });
      if (!response.ok) throw new Error(`upload to GCS failed (${response.status})`);
    },
    async startJob(base, token, jobId) {
      const url = gatewayUrl(base, `/api/jobs/${safe(jobId, "job id")}/start`);
      const response = await withTimeout(fetchFn, START_TIMEOUT_MS)(url, { method: "POST", headers: authorized(token) });
      if (!response.ok) throw new Error(`start job failed (${response.status})`);
      return { status: asText((await json(response)).status, "") };
    },
    async getJobStatus(base, token, jobId) {
      const url = gatewayUrl(base, `/api/jobs/${safe(jobId, "job id")}`);
      const response = await withTimeout(fetchFn, JSON_TIMEOUT_MS)(url, { headers: authorized(token) });
      if (!response.ok) throw new Error(`job status failed (${response.status})`);
      const answer = await json(response);
      return {
        jobId: asText(answer.jobId, jobId),
        status: asText(answer.status, "failed"),
        progress: asText(answer.progress, ""),
        detectedLang: answer.detectedLang ?? null,
        targets: answer.targets ?? [],
        error: answer.error ?? null,
      };
    },
    async fetchJobResultText(base, token, jobId, name) {
      const url = gatewayUrl(base, `/api/jobs/${safe(jobId, "job id")}/${safe(name, "file name")}`);
      const response = await withTimeout(fetchFn, JSON_TIMEOUT_MS)(url, { headers: authorized(token) });
      if (!response.ok) throw new Error(`result ${name} failed (${response.status})`);
      return response.text();
    },
  };
}
