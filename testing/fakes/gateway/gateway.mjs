// A fake of the company's transcription gateway on loopback: the five requests of its jobs
// interface, the signed upload address served by itself, a scripted status sequence and failures
// injected per endpoint and call number. Every request is recorded for the test to read.
//
//   const gateway = await startFakeGateway({ token: "t0k", transcript: "Hello.\n" });
//   gateway.url                     // http://127.0.0.1:<port>
//   gateway.requests                // [{ endpoint, method, path, authorization, contentType, length, body }]
//   await gateway.close();
//
// Script: `token` (required bearer token), `statuses` (the status answers in order, the last one
// repeated; default queued → transcribing 50% → done), `transcript` (the text of transcript.txt, or
// null for a 404), `results` (other result files by name), `fail` ({ endpoint: { callNumber:
// { status, body } or { hang: true } } } with the endpoints create, put, start, status and result).
import { createServer } from "node:http";

const DEFAULT_STATUSES = [{ status: "queued" }, { status: "transcribing", progress: "50%" }, { status: "done", detectedLang: "en" }];

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (part) => parts.push(part));
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

export async function startFakeGateway(script) {
  const statuses = script.statuses ?? DEFAULT_STATUSES;
  const calls = {};
  const jobs = new Map();
  const requests = [];
  let nextJob = 1;

  const server = createServer(async (req, res) => {
    const body = await readBody(req);
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const answer = (status, value) => {
      const text = typeof value === "string" ? value : JSON.stringify(value);
      res.writeHead(status, { "content-type": typeof value === "string" ? "text/plain" : "application/json" }).end(text);
    };
    const route = routeOf(req.method, path);
    requests.push({ endpoint: route.endpoint, method: req.method, path, authorization: req.headers.authorization ?? null, contentType: req.headers["content-type"] ?? null, length: body.length, body: body.toString("utf8") });
    if (!route.endpoint) return answer(404, "no such endpoint");
    calls[route.endpoint] = (calls[route.endpoint] ?? 0) + 1;
    const injected = script.fail?.[route.endpoint]?.[calls[route.endpoint]];
    if (injected?.hang) return; // never answered: the request stays open until the fake closes
    if (injected) return answer(injected.status, injected.body ?? "");
    if (route.endpoint !== "put" && req.headers.authorization !== `Bearer ${script.token}`) return answer(401, "unauthorized");
    const job = route.jobId === undefined ? undefined : jobs.get(route.jobId);
    switch (route.endpoint) {
      case "create": {
        if (!String(req.headers["content-type"] ?? "").startsWith("application/json")) return answer(415, "JSON only");
        let request;
        try {
          request = JSON.parse(body.toString("utf8"));
        } catch {
          return answer(400, "not JSON");
        }
        if (typeof request.filename !== "string" || !Array.isArray(request.targetLanguages) || typeof request.sourceLang !== "string") return answer(400, "bad request");
        const jobId = `job-${nextJob++}`;
        jobs.set(jobId, { request, uploaded: null, polls: 0 });
        const { port } = server.address();
        return answer(200, { jobId, uploadUrl: `http://127.0.0.1:${port}/upload/${jobId}?signature=fake` });
      }
      case "put":
        if (!job) return answer(404, "no such upload");
        job.uploaded = { length: body.length, type: req.headers["content-type"] ?? null };
        return answer(200, "");
      case "start":
        if (!job) return answer(404, "no such job");
        return answer(200, { status: "queued" });
      case "status": {
        if (!job) return answer(404, "no such job");
        const step = statuses[Math.min(job.polls++, statuses.length - 1)];
        return answer(200, { jobId: route.jobId, ...step });
      }
      case "result": {
        if (!job) return answer(404, "no such job");
        const text = route.name === "transcript.txt" ? script.transcript : script.results?.[route.name];
        return text === null || text === undefined ? answer(404, "gone") : answer(200, text);
      }
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    uploads: () => [...jobs.values()].map((job) => job.uploaded),
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

function routeOf(method, path) {
  let match;
  if (method === "POST" && path === "/api/jobs/transcribe") return { endpoint: "create" };
  if (method === "PUT" && (match = /^\/upload\/([^/]+)$/.exec(path))) return { endpoint: "put", jobId: match[1] };
  if (method === "POST" && (match = /^\/api\/jobs\/([^/]+)\/start$/.exec(path))) return { endpoint: "start", jobId: match[1] };
  if (method === "GET" && (match = /^\/api\/jobs\/([^/]+)$/.exec(path))) return { endpoint: "status", jobId: match[1] };
  if (method === "GET" && (match = /^\/api\/jobs\/([^/]+)\/([^/]+)$/.exec(path))) return { endpoint: "result", jobId: match[1], name: match[2] };
  return {};
}
