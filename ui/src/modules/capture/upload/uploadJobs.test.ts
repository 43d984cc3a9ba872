// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { GatewayClient, JobStatus } from "./gateway";
import { loadJobs, patchJob, pruneJobs, SETTLED_JOBS_KEPT, UPLOAD_JOBS_KEY, type UploadJob } from "./jobs";
import { useUploadJobs, type UploadSave } from "./useUploadJobs";

const refused = (what: string, status: number) => new Error(`${what} failed (${status})`);
const file = { name: "Board call.M4A", type: "audio/mp4", arrayBuffer: async () => new ArrayBuffer(4) };
const details = { title: "", participants: "", topic: "", notes: "", startedAt: "2026-03-05T08:00:00.000Z" };

interface Script {
  create?: () => Promise<{ jobId: string; uploadUrl: string }>;
  put?: () => Promise<void>;
  start?: () => Promise<{ status: string }>;
  status?: () => Promise<Partial<JobStatus>>;
  result?: (name: string) => Promise<string>;
  saveAudio?: () => Promise<void>;
  saveResult?: () => Promise<void>;
}

let script: Script;
let traces: Record<string, unknown>[];
let imported: string[];
let saved: { folder: string; transcript: string }[];
const statusCalls = vi.fn();

function client(): GatewayClient {
  return {
    createJob: () => (script.create ?? (async () => ({ jobId: "job-1", uploadUrl: "https://signed/u" })))(),
    putToSignedUrl: () => (script.put ?? (async () => undefined))(),
    startJob: () => (script.start ?? (async () => ({ status: "queued" })))(),
    getJobStatus: async (_b, _t, jobId) => {
      statusCalls(jobId);
      const answer = await (script.status ?? (async () => ({ status: "queued" })))();
      return { jobId, progress: "", detectedLang: null, targets: [], error: null, status: "failed", ...answer };
    },
    fetchJobResultText: (_b, _t, _j, name) => (script.result ?? (async () => "Hello."))(name),
  };
}
const save: UploadSave = {
  saveUploadAudio: () => (script.saveAudio ?? (async () => undefined))(),
  writeUploadMeeting: async () => undefined,
  saveUploadResult: async (folder, transcript) => {
    await script.saveResult?.();
    saved.push({ folder, transcript });
  },
};

function mount(serverUrl = "http://127.0.0.1:9", token = "tok") {
  return renderHook(({ url, key }) => useUploadJobs(url, key, { client: client(), save, now: () => new Date(2026, 2, 5, 9, 4, 7), onImportComplete: (f) => void imported.push(f), onTrace: (_k, f) => void traces.push(f) }), {
    initialProps: { url: serverUrl, key: token },
  });
}
const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const only = (h: ReturnType<typeof mount>) => {
  expect(h.result.current.jobs).toHaveLength(1);
  const [job] = h.result.current.jobs;
  return { status: job.status, progress: job.progress, reason: job.reason, id: job.id, error: job.error };
};
const never = () => new Promise<never>(() => undefined);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  script = {};
  traces = [];
  imported = [];
  saved = [];
  statusCalls.mockClear();
});
afterEach(() => vi.useRealTimers());

async function submitted(h: ReturnType<typeof mount>) {
  let answer: boolean | undefined;
  void h.result.current.submit(file, [], "auto", details).then((value) => (answer = value));
  await tick();
  return () => answer;
}
/** The stored list's one job, as written at each change (the rendered list follows after the step). */
const storedOnly = () => {
  const [job] = JSON.parse(localStorage.getItem(UPLOAD_JOBS_KEY)!) as UploadJob[];
  return { status: job.status, progress: job.progress, reason: job.reason, id: job.id };
};

test("submit walks creating → filed → sent → started, and the job takes the gateway's id", async () => {
  const steps: ReturnType<typeof storedOnly>[] = [];
  let release = () => undefined as void;
  script.create = async () => {
    steps.push(storedOnly());
    return { jobId: "job-1", uploadUrl: "https://signed/u" };
  };
  script.saveAudio = async () => void steps.push(storedOnly());
  script.put = async () => void steps.push(storedOnly());
  script.start = () => {
    steps.push(storedOnly());
    return new Promise((done) => (release = () => done({ status: "queued" })));
  };
  const h = mount();
  const answer = await submitted(h);
  await tick(10_000);
  expect(statusCalls).not.toHaveBeenCalled(); // a job whose start runs is not polled
  release();
  await tick();
  expect(answer()).toBe(true);
  expect(steps).toEqual([
    { status: "uploading", progress: "creating", id: expect.stringMatching(/^local-[0-9a-z]+-[0-9a-z]{1,6}$/), reason: undefined },
    { status: "uploading", progress: "creating", id: "job-1", reason: undefined },
    { status: "uploading", progress: "uploading", id: "job-1", reason: undefined },
    { status: "starting", progress: "starting", id: "job-1", reason: undefined },
  ]);
  expect(only(h)).toMatchObject({ status: "queued", progress: "queued", id: "job-1" });
  expect(h.result.current.jobs[0].folderName).toBe("board-call_2026-03-05_090407");
  expect(JSON.parse(localStorage.getItem(UPLOAD_JOBS_KEY)!)[0].status).toBe("queued");
});

test.each([
  ["create refused", { create: async () => Promise.reject(refused("create job", 401)) }, false, "unauthorized"],
  ["create busy", { create: async () => Promise.reject(new Error("create job failed (500) busy")) }, false, undefined],
  ["filing failed", { saveAudio: async () => Promise.reject(new Error("disk full")) }, false, undefined],
  ["PUT 403 is not unauthorized", { put: async () => Promise.reject(refused("upload to GCS", 403)) }, true, undefined],
  ["start 403", { start: async () => Promise.reject(refused("start job", 403)) }, true, "unauthorized"],
  ["start 404", { start: async () => Promise.reject(refused("start job", 404)) }, true, "unknown-job"],
] as const)("%s fails the job", async (_name, failing, answer, reason) => {
  script = { ...failing };
  const h = mount();
  const result = await submitted(h);
  expect(result()).toBe(answer);
  expect(only(h)).toMatchObject({ status: "failed", progress: "failed", reason });
  expect(traces.at(-1)).toMatchObject({ ok: false, reason: reason ?? null });
});

test.each([
  ["a start answer 'failed' leaves it starting", { start: async () => ({ status: "failed" }) }],
  ["a start time-out leaves it starting", { start: async () => Promise.reject(new Error("Request timed out")) }],
  ["a start 500 leaves it starting", { start: async () => Promise.reject(refused("start job", 500)) }],
] as const)("%s for the status passes", async (_name, failing) => {
  script = { ...failing, status: never };
  const h = mount();
  await submitted(h);
  expect(only(h)).toMatchObject({ status: "starting", progress: "starting" });
});

test.each([
  ["gateway says uploading", [{ status: "uploading" }], { status: "failed", reason: "not-started" }],
  ["other status with progress", [{ status: "transcribing", progress: "40%" }], { status: "transcribing", progress: "40%" }],
  ["gateway failed settles it", [{ status: "failed", error: "bad audio" }], { status: "failed", error: "bad audio" }],
  ["status refused", [refused("job status", 401)], { status: "failed", reason: "unauthorized" }],
  ["status forbidden", [refused("job status", 403)], { status: "failed", reason: "unauthorized" }],
  ["status unknown", [refused("job status", 404)], { status: "failed", reason: "unknown-job" }],
  ["status busy is retried", [refused("job status", 503), { status: "transcribing", progress: "10%" }], { status: "transcribing", progress: "10%" }],
] as const)("status pass: %s", async (_name, answers, expected) => {
  const queue: (Error | Partial<JobStatus>)[] = [...answers];
  script.status = async () => {
    const next = queue.shift() ?? never();
    if (next instanceof Error) throw next;
    return next as Partial<JobStatus>;
  };
  const h = mount();
  await submitted(h);
  await tick(2_000 * answers.length);
  expect(only(h)).toMatchObject(expected);
});

test("done: saving, then the transcript is saved, the job done and the folder handed to storage sync", async () => {
  let answer = () => undefined as void;
  script.status = async () => ({ status: "done", detectedLang: "no" });
  script.result = () => new Promise((done) => (answer = () => done("Hello.")));
  const h = mount();
  await submitted(h);
  await tick(2_000);
  expect(only(h)).toMatchObject({ status: "saving", progress: "saving" });
  await tick(4_000); // later passes see "done" again but do not collect twice
  answer();
  await tick();
  expect(only(h)).toMatchObject({ status: "done", progress: "done" });
  expect(saved).toEqual([{ folder: "board-call_2026-03-05_090407", transcript: "Hello." }]);
  expect(imported).toEqual(["board-call_2026-03-05_090407"]);
  expect(h.result.current.jobs[0].detectedLang).toBe("no");
});

test.each([
  ["the transcript gone", { result: async () => Promise.reject(refused("result transcript.txt", 404)) }, "result-missing"],
  ["saving failed", { saveResult: async () => Promise.reject(new Error("disk full")) }, undefined],
] as const)("saving: %s fails the job", async (_name, failing, reason) => {
  script = { ...failing, status: async () => ({ status: "done" }) };
  const h = mount();
  await submitted(h);
  await tick(2_000);
  expect(only(h)).toMatchObject({ status: "failed", reason });
  expect(imported).toEqual([]);
});

test("a transcript fetch that fails for a while is collected again by the next pass", async () => {
  let failures = 1;
  script = { status: async () => ({ status: "done" }), result: async () => (failures-- > 0 ? Promise.reject(refused("result transcript.txt", 502)) : "Hi.") };
  const h = mount();
  await submitted(h);
  await tick(2_000);
  expect(only(h).status).toBe("saving");
  await tick(2_000);
  expect(only(h).status).toBe("done");
});

test("a settled job is never changed by a late answer", () => {
  const jobs = [{ id: "a", status: "failed", progress: "failed", reason: "unknown-job" }, { id: "b", status: "queued" }] as UploadJob[];
  expect(patchJob(jobs, "a", { status: "transcribing", progress: "50%" })).toEqual(jobs);
  expect(patchJob(jobs, "b", { status: "done" })[1].status).toBe("done");
});

test("no status requests while the address or the token is empty", async () => {
  localStorage.setItem(UPLOAD_JOBS_KEY, JSON.stringify([{ id: "j1", filename: "a.m4a", folderName: "a", status: "queued", progress: "", targets: [] }]));
  const h = mount("http://127.0.0.1:9", "");
  await tick(10_000);
  expect(statusCalls).not.toHaveBeenCalled();
  h.rerender({ url: "http://127.0.0.1:9", key: "tok" });
  await tick(2_000);
  expect(statusCalls).toHaveBeenCalledWith("j1");
});

test("loading: jobs still uploading become interrupted, others are followed again; bad values give an empty list", () => {
  const stored = [
    { id: "a", filename: "a", folderName: "a", status: "uploading", progress: "uploading" },
    { id: "b", filename: "b", folderName: "b", status: "saving", progress: "saving" },
    { id: "c", filename: "c", folderName: "c", status: "done", progress: "done" },
  ];
  expect(loadJobs(JSON.stringify(stored)).map((j) => [j.id, j.status, j.reason])).toEqual([
    ["a", "failed", "interrupted"],
    ["b", "saving", undefined],
    ["c", "done", undefined],
  ]);
  expect([null, "{", "{}", '"x"', "[1,null]"].map(loadJobs)).toEqual([[], [], [], [], []]);
});

test("the stored list keeps every unsettled job and the newest settled ones", () => {
  const job = (n: number, status: string) => ({ id: `j${n}`, status }) as UploadJob;
  const jobs = [job(0, "queued"), ...Array.from({ length: SETTLED_JOBS_KEPT + 5 }, (_, n) => job(n + 1, n % 2 ? "done" : "failed")), job(999, "saving")];
  const kept = pruneJobs(jobs);
  expect(kept).toHaveLength(SETTLED_JOBS_KEPT + 2);
  expect(kept[0].id).toBe("j0");
  expect(kept.at(-1)!.id).toBe("j999");
  expect(kept.at(-2)!.id).toBe(`j${SETTLED_JOBS_KEPT}`);
});
