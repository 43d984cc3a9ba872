// A loopback stand-in for the desktop shell: serves the built UI and speaks the shell's wire
// protocol (commands on /__ipc, the event bus and IPC channels on /__bus), with scripted native
// commands and the file-system extension over a real temporary Documents folder. Each window is
// its own port, since the calling window is known only by where the request arrives.
import { constants, createReadStream, existsSync, statSync } from "node:fs";
import * as fs from "node:fs/promises";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, relative, resolve } from "node:path";

export const distDir = resolve(import.meta.dirname, "..", "dist");

const MIME: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".wav": "audio/wav",
};

export interface CommandRequest {
  window: string;
  args: Record<string, unknown>;
  raw: boolean;
  body: Buffer;
  headers: Record<string, string>;
}

/** What a command answers: a JSON value, bytes, or (thrown) an error value. */
export type CommandHandler = (request: CommandRequest) => unknown;

/** A command's error value, answered with status 400. */
export class CommandError {
  constructor(readonly value: unknown) {}
}

interface Mailbox {
  frames: Buffer[];
  waiting?: ServerResponse;
}

export interface NativeEvent {
  event: string;
  payload: unknown;
  target?: string;
  from: string;
}

export class ShellServer {
  readonly commands = new Map<string, CommandHandler>();
  /** Events that pages emitted, as native listeners see them. */
  readonly events: NativeEvent[] = [];
  private servers = new Map<string, { server: Server; url: string }>();
  private mailboxes = new Map<string, Mailbox>();
  private eventWaiters: (() => void)[] = [];

  private constructor(
    readonly documents: string,
    readonly root: string,
    readonly version: string,
  ) {
    this.installExtensions();
  }

  /** A server with a fresh Documents folder; `root` is the folder its pages are served from. */
  static async start(options: { root?: string; version?: string } = {}): Promise<ShellServer> {
    const documents = await fs.mkdtemp(join(tmpdir(), "zemly-documents-"));
    const root = options.root ?? distDir;
    if (!existsSync(join(root, "index.html")) && root === distDir) {
      throw new Error("ui/dist is missing: run `npm run build` in ui first");
    }
    return new ShellServer(documents, root, options.version ?? "0.1.0");
  }

  handle(command: string, handler: CommandHandler): this {
    this.commands.set(command, handler);
    return this;
  }

  /** The address of a window's pages, e.g. url("main") + "index.html". */
  async url(window: string): Promise<string> {
    let entry = this.servers.get(window);
    if (!entry) {
      const server = createServer((req, res) => void this.serve(window, req, res).catch((error) => {
        res.writeHead(500).end(String(error));
      }));
      await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
      entry = { server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/` };
      this.servers.set(window, entry);
    }
    return entry.url;
  }

  /** Sends an event from the native side, to every window or to one. */
  emit(event: string, payload: unknown, target?: string): void {
    const name = Buffer.from(event);
    const body = Buffer.from(JSON.stringify(payload ?? null));
    const frame = Buffer.alloc(9 + name.length + body.length);
    frame.writeUInt8(1, 0);
    frame.writeUInt32LE(name.length, 1);
    name.copy(frame, 5);
    frame.writeUInt32LE(body.length, 5 + name.length);
    body.copy(frame, 9 + name.length);
    for (const [window, mailbox] of this.mailboxes) if (target === undefined || target === window) this.queue(mailbox, frame);
  }

  /** A piece on an IPC channel of a window's page. */
  push(window: string, channel: number, bytes: Uint8Array): void {
    const frame = Buffer.alloc(9 + bytes.length);
    frame.writeUInt8(2, 0);
    frame.writeUInt32LE(channel, 1);
    frame.writeUInt32LE(bytes.length, 5);
    Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).copy(frame, 9);
    const mailbox = this.mailboxes.get(window);
    if (mailbox) this.queue(mailbox, frame);
  }

  /** Resolves once a page has emitted an event that passes the test. */
  async nextEvent(accept: (event: NativeEvent) => boolean, timeoutMs = 30_000): Promise<NativeEvent> {
    const deadline = Date.now() + timeoutMs;
    let seen = 0;
    for (;;) {
      const found = this.events.slice(seen).find(accept);
      if (found) return found;
      seen = this.events.length;
      if (Date.now() > deadline) throw new Error("no such event from the page");
      await new Promise<void>((wake) => {
        this.eventWaiters.push(wake);
        setTimeout(wake, 250);
      });
    }
  }

  async close(): Promise<void> {
    for (const mailbox of this.mailboxes.values()) mailbox.waiting?.end();
    await Promise.all([...this.servers.values()].map(({ server }) => new Promise((done) => {
      server.closeAllConnections();
      server.close(done);
    })));
    await fs.rm(this.documents, { recursive: true, force: true });
  }

  private queue(mailbox: Mailbox, frame: Buffer): void {
    mailbox.frames.push(frame);
    if (mailbox.waiting) this.answerPoll(mailbox);
  }

  private answerPoll(mailbox: Mailbox): void {
    const res = mailbox.waiting!;
    mailbox.waiting = undefined;
    const body = Buffer.concat(mailbox.frames);
    mailbox.frames = [];
    res.writeHead(200, { "content-type": "application/octet-stream" }).end(body);
  }

  private async serve(window: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://localhost").pathname);
    if (req.method === "POST" && path.startsWith("/__ipc/")) return this.command(window, path.slice("/__ipc/".length), req, res);
    if (req.method === "POST" && path === "/__bus/open") {
      this.mailboxes.get(window)?.waiting?.end();
      this.mailboxes.set(window, { frames: [] });
      res.writeHead(200).end();
      return;
    }
    if (req.method === "POST" && path === "/__bus/poll") {
      const mailbox = this.mailboxes.get(window);
      if (!mailbox) return void res.writeHead(409).end();
      mailbox.waiting?.end();
      mailbox.waiting = res;
      if (mailbox.frames.length > 0) this.answerPoll(mailbox);
      return;
    }
    if (req.method === "POST" && path === "/__bus/emit") {
      const body = await readBody(req);
      const event = decodeURIComponent(String(req.headers["x-zemly-event"] ?? ""));
      const targetHeader = req.headers["x-zemly-target"];
      const target = targetHeader === undefined ? undefined : decodeURIComponent(String(targetHeader));
      const payload = JSON.parse(body.toString("utf8"));
      this.events.push({ event, payload, target, from: window });
      this.eventWaiters.splice(0).forEach((wake) => wake());
      this.emit(event, payload, target);
      res.writeHead(200, { "content-type": "application/json" }).end("null");
      return;
    }
    const file = normalize(join(this.root, path === "/" ? "index.html" : path));
    if (!file.startsWith(this.root) || !existsSync(file) || !statSync(file).isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  }

  private async command(window: string, encoded: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    const name = decodeURIComponent(encoded);
    const body = await readBody(req);
    const raw = req.headers["content-type"] === "application/octet-stream";
    const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, String(v)]));
    const handler = this.commands.get(name);
    const json = (status: number, value: unknown): void => {
      res.writeHead(status, { "content-type": "application/json", "x-zemly-body": "json" }).end(JSON.stringify(value ?? null));
    };
    if (!handler) return json(404, `command ${name} not found`);
    let args: Record<string, unknown> = {};
    if (!raw && body.length > 0) {
      try {
        args = JSON.parse(body.toString("utf8"));
      } catch {
        return json(400, "the arguments are not JSON");
      }
    } else if (headers.args) {
      args = JSON.parse(decodeURIComponent(headers.args));
    }
    try {
      const answer = await handler({ window, args, raw, body, headers });
      if (answer instanceof Uint8Array) {
        res.writeHead(200, { "content-type": "application/octet-stream", "x-zemly-body": "bytes" }).end(answer);
      } else {
        json(200, answer);
      }
    } catch (error) {
      json(400, error instanceof CommandError ? error.value : String(error));
    }
  }

  /** The extensions the UI uses: app version, paths, files under the meetings folder, and HTTP. */
  private installExtensions(): void {
    this.installHttp();
    const meetings = join(this.documents, "Zemly");
    const scoped = (request: CommandRequest, key = "path") => {
      if (request.window !== "main") throw new CommandError(`fs: not allowed in window ${request.window}`);
      const path = resolve(String(request.args[key]));
      const inside = relative(meetings, path);
      if (inside.startsWith("..") || resolve(meetings, inside) !== path) throw new CommandError(`fs: ${path}: outside the allowed folders`);
      return path;
    };
    // As the shell opens a file to write: added to with `append`, else replaced; created unless `create` is false.
    const writeFlags = ({ args }: CommandRequest) =>
      constants.O_WRONLY | (args.append ? constants.O_APPEND : constants.O_TRUNC) | (args.create === false ? 0 : constants.O_CREAT);
    // As the shell writes a file: at the offset `at` (over whatever lies past it, on a file at least that long), else by the flags above.
    const write = async (path: string, data: string | Uint8Array, request: CommandRequest) => {
      const at = request.args.at;
      if (typeof at !== "number") return fs.writeFile(path, data, { flag: writeFlags(request) });
      const bytes = typeof data === "string" ? Buffer.from(data) : data;
      const file = await fs.open(path, constants.O_WRONLY | (request.args.create === false ? 0 : constants.O_CREAT));
      try {
        const { size } = await file.stat();
        if (size < at) throw new Error(`${path} holds ${size} bytes, not the ${at} written to it`);
        await file.write(bytes, 0, bytes.length, at);
        await file.truncate(at + bytes.length);
      } finally {
        await file.close();
      }
    };
    const failing = async <T>(work: () => Promise<T>) => {
      try {
        return await work();
      } catch (error) {
        throw new CommandError(`fs: ${(error as Error).message}`);
      }
    };
    this.handle("app|version", () => this.version)
      .handle("app|name", () => "Zemly")
      .handle("path|dir", ({ args }) => {
        if (args.kind === "document") return this.documents;
        if (args.kind === "home") return dirname(this.documents);
        throw new CommandError(`path: ${String(args.kind)} is not served here`);
      })
      .handle("fs|create_dir", async (r) => {
        const path = scoped(r);
        await failing(() => fs.mkdir(path, { recursive: Boolean(r.args.recursive) }));
        return null;
      })
      .handle("fs|read_dir", async (r) => {
        const folder = scoped(r);
        const entries = await failing(() => fs.readdir(folder, { withFileTypes: true }));
        return Promise.all(
          entries.map(async (e) => {
            const status = await fs.lstat(join(folder, e.name)).catch(() => undefined);
            return {
              name: e.name,
              isDirectory: e.isDirectory(),
              isFile: e.isFile(),
              isSymlink: e.isSymbolicLink(),
              modifiedAt: status && Math.floor(status.mtimeMs),
              size: status?.isFile() ? status.size : undefined,
            };
          }),
        );
      })
      .handle("fs|exists", (r) => existsSync(scoped(r)))
      .handle("fs|read_file", (r) => failing(() => fs.readFile(scoped(r))))
      .handle("fs|read_text_file", (r) => failing(() => fs.readFile(scoped(r))))
      .handle("fs|write_text_file", async (r) => {
        const path = scoped(r);
        await failing(() => write(path, String(r.args.contents), r));
        return null;
      })
      .handle("fs|write_file", async (r) => {
        const path = scoped(r);
        await failing(() => write(path, r.body, r));
        return null;
      })
      .handle("fs|rename", async (r) => {
        const from = scoped(r, "from");
        const to = scoped(r, "to");
        await failing(() => fs.rename(from, to));
        return null;
      });
  }

  /** The HTTP extension: the request made here in Node, its body kept until the page reads it. */
  private installHttp(): void {
    const bodies = new Map<string, Uint8Array>();
    const running = new Map<string, AbortController>();
    this.handle("http|fetch", async ({ args, body }) => {
      const rid = String(args.rid);
      const abort = new AbortController();
      running.set(rid, abort);
      try {
        const method = String(args.method ?? "GET");
        const answer = await fetch(String(args.url), {
          method,
          headers: args.headers as [string, string][],
          body: method === "GET" || method === "HEAD" || body.length === 0 ? undefined : new Uint8Array(body),
          signal: abort.signal,
        });
        bodies.set(rid, new Uint8Array(await answer.arrayBuffer()));
        return { status: answer.status, url: answer.url, headers: [...answer.headers] };
      } catch (error) {
        throw new CommandError(`http: ${(error as Error).message}`);
      } finally {
        running.delete(rid);
      }
    })
      .handle("http|fetch_read_body", ({ args }) => {
        const bytes = bodies.get(String(args.rid)) ?? new Uint8Array();
        bodies.delete(String(args.rid));
        return bytes;
      })
      .handle("http|fetch_cancel", ({ args }) => {
        running.get(String(args.rid))?.abort();
        return null;
      });
  }
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((done, fail) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => done(Buffer.concat(chunks)));
    req.on("error", fail);
  });
}
