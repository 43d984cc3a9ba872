import { afterEach, expect, test, vi } from "vitest";
import { gatewayClient, httpStatusOf, uploadTimeoutMs, withTimeout, type FetchFn } from "./gateway";

afterEach(() => vi.useRealTimers());

function recording(answer: (url: string) => Response) {
  const calls: { url: string; method: string; headers: Record<string, string>; body?: unknown }[] = [];
  const fetchFn: FetchFn = async (url, options = {}) => {
    calls.push({ url, method: options.method ?? "GET", headers: options.headers ?? {}, body: options.body });
    return answer(url);
  };
  return { calls, client: gatewayClient(fetchFn) };
}

test("requests go to the base's scheme, host and port with their own path, the bearer on every gateway request and none on the PUT", async () => {
  const { calls, client } = recording((url) =>
    url.endsWith("/transcribe") ? Response.json({ jobId: "job-1", uploadUrl: "https://signed.example/u?sig=1" }) : Response.json({ status: "queued" }),
  );
  const created = await client.createJob("http://127.0.0.1:8123/base/path?x=1#frag", "tok", "Board call.m4a", [], "auto");
  expect(created).toEqual({ jobId: "job-1", uploadUrl: "https://signed.example/u?sig=1" });
  await client.putToSignedUrl(created.uploadUrl, { bytes: new Uint8Array(3), type: "audio/mp4" });
  await client.startJob("http://127.0.0.1:8123/base?x=1", "tok", "job-1");
  expect(calls.map((c) => [c.method, c.url])).toEqual([
    ["POST", "http://127.0.0.1:8123/api/jobs/transcribe"],
    ["PUT", "https://signed.example/u?sig=1"],
    ["POST", "http://127.0.0.1:8123/api/jobs/job-1/start"],
  ]);
  expect(calls[0].headers).toEqual({ Authorization: "Bearer tok", "Content-Type": "application/json" });
  expect(calls[0].body).toBe('{"filename":"Board call.m4a","targetLanguages":[],"sourceLang":"auto"}');
  expect(calls[1].headers).toEqual({ "Content-Type": "audio/mp4" });
  expect(calls[2].headers).toEqual({ Authorization: "Bearer tok" });
});

test.each(["gateway.example", "gateway.example:8443", "ftp://gateway.example"])("an address without http or https (%s) asks nothing and says what is wrong", async (base) => {
  const { calls, client } = recording(() => Response.json({}));
  await expect(client.createJob(base, "t", "f", [], "auto")).rejects.toThrow(`the server address "${base}" is not a full address starting with https://`);
  expect(calls).toEqual([]);
});

test("a job id or file name that is not a plain name is never put into a path", async () => {
  for (const jobId of ["..", ".", "a/b", "x?y", "%2e%2e", "", "a".repeat(129)]) {
    const { calls, client } = recording(() => Response.json({ jobId, uploadUrl: "https://u" }));
    await expect(client.createJob("http://127.0.0.1:1", "t", "f", [], "auto")).rejects.toThrow(/not a plain name/);
    await expect(client.getJobStatus("http://127.0.0.1:1", "t", jobId)).rejects.toThrow(/not a plain name/);
    expect(calls).toHaveLength(1);
  }
  const { client } = recording(() => new Response("x"));
  await expect(client.fetchJobResultText("http://127.0.0.1:1", "t", "job-1", "../secrets")).rejects.toThrow(/not a plain name/);
});

test("a status answer {} is normalised; error texts carry the status that httpStatusOf reads back", async () => {
  const ok = recording(() => Response.json({}));
  expect(await ok.client.getJobStatus("http://127.0.0.1:1", "t", "j1")).toEqual({ jobId: "j1", status: "failed", progress: "", detectedLang: null, targets: [], error: null });

  const refused = recording((url) => new Response(url.includes("transcribe") ? "busy" : "", { status: url.includes("transcript") ? 404 : url.includes("transcribe") ? 500 : 403 }));
  const errors = await Promise.all([
    refused.client.createJob("http://127.0.0.1:1", "t", "f", [], "auto").catch((e: Error) => e),
    refused.client.putToSignedUrl("https://u", { bytes: new Uint8Array() }).catch((e: Error) => e),
    refused.client.startJob("http://127.0.0.1:1", "t", "j").catch((e: Error) => e),
    refused.client.getJobStatus("http://127.0.0.1:1", "t", "j").catch((e: Error) => e),
    refused.client.fetchJobResultText("http://127.0.0.1:1", "t", "j", "transcript.txt").catch((e: Error) => e),
  ]);
  expect(errors.map((e) => (e as Error).message)).toEqual([
    "create job failed (500) busy",
    "upload to GCS failed (403)",
    "start job failed (403)",
    "job status failed (403)",
    "result transcript.txt failed (404)",
  ]);
  expect(errors.map(httpStatusOf)).toEqual([500, 403, 403, 403, 404]);
  expect([new Error("Request timed out"), new Error("failed (12)"), new Error("failed (1234)"), "x failed (401) then failed (500)"].map(httpStatusOf)).toEqual([
    undefined,
    undefined,
    undefined,
    401,
  ]);
  await expect(ok.client.createJob("not a url", "t", "f", [], "auto")).rejects.toThrow();
});

test("the upload time-out grows by 1 s per started 50,000 bytes; a request still running at its time-out fails", async () => {
  expect([0, 1, 50_000, 100_001, 10_000_000].map(uploadTimeoutMs)).toEqual([30_000, 31_000, 31_000, 33_000, 230_000]);
  vi.useFakeTimers();
  const hanging: FetchFn = (_url, options) => new Promise((_done, fail) => options?.signal?.addEventListener("abort", () => fail(options.signal?.reason)));
  const request = withTimeout(hanging, 30_000)("http://127.0.0.1:1/");
  const outcome = request.catch((e: Error) => e);
  await vi.advanceTimersByTimeAsync(29_999);
  let settled = false;
  void outcome.then(() => (settled = true));
  await Promise.resolve();
  expect(settled).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  expect(httpStatusOf(await outcome)).toBeUndefined();
});
