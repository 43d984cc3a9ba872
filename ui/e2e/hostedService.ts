// The hosted account service's fake (testing/fakes/zemly_account/server.mjs) for the browser and
// application suites: plain HTTP and WebSocket on loopback, scripted per test, with its request
// log and socket records read back. Scripts and commands are listed at the top of events.mjs.
//
//   const service = await HostedService.start({ origins: [origin], sockets: { you: [{ ready: false }] } });
//   service.caption({ type: "transcript", text: "Hi", isFinal: true, id: 1 });
//   await service.until(() => service.requests.some((r) => r.method === "DELETE"), "the DELETE");
import { spawn, type ChildProcessByStdio } from "node:child_process";
import type { Readable, Writable } from "node:stream";
import { resolve } from "node:path";
import { createInterface } from "node:readline";

const SERVER = resolve(import.meta.dirname, "..", "..", "testing", "fakes", "zemly_account", "server.mjs");

export const FAKE_KEY = "zemly_ak_fake-key-1";

export interface LoggedRequest {
  method: string;
  path: string;
  query: [string, string][];
  headers: Record<string, string>;
  json?: unknown;
}

export interface SocketRecord {
  kind: "ws";
  at: "open" | "closed";
  side: string;
  n: number;
  event: string;
  protocols: string[];
  query?: string;
  frames?: number;
  badFrames?: number;
  beforeReady?: number;
  firstFrameAt?: number | null;
  lastFrameAt?: number | null;
  code?: number | null;
}

export class HostedService {
  readonly requests: LoggedRequest[] = [];
  readonly sockets: SocketRecord[] = [];
  readonly errors: string[] = [];
  private reports: ((sockets: SocketRecord[]) => void)[] = [];

  private constructor(
    private readonly child: ChildProcessByStdio<Writable, Readable, null>,
    readonly url: string,
  ) {}

  static async start(script: Record<string, unknown> = {}): Promise<HostedService> {
    const child = spawn(process.execPath, [SERVER, "--plain", "--script", JSON.stringify(script)], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout });
    let service: HostedService | undefined;
    return new Promise((ready, fail) => {
      child.once("exit", (code) => fail(new Error(`the hosted service's fake ended (${code})`)));
      lines.on("line", (line) => {
        const record = JSON.parse(line);
        if (!service) {
          service = new HostedService(child, `http://127.0.0.1:${record.port}`);
          ready(service);
        } else service.take(record);
      });
    });
  }

  /** A caption message on the latest event's stream; `skip` leaves sequence numbers out. */
  caption(message: Record<string, unknown>, skip = 0): void {
    this.command({ do: "caption", message, skip });
  }

  command(order: Record<string, unknown>): void {
    this.child.stdin.write(JSON.stringify(order) + "\n");
  }

  /** Every audio socket so far with its frame counts up to now. */
  report(): Promise<SocketRecord[]> {
    return new Promise((done) => {
      this.reports.push(done);
      this.command({ do: "report" });
    });
  }

  async until(condition: () => boolean, what: string, timeoutMs = 30_000): Promise<void> {
    for (const deadline = Date.now() + timeoutMs; !condition(); await new Promise((wake) => setTimeout(wake, 50))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    }
  }

  /** Every address the page asked for, with its query: where an account key must never be. */
  urls(): string[] {
    return this.requests.map((r) => r.path + (r.query.length ? `?${new URLSearchParams(r.query)}` : ""))
      .concat(this.sockets.filter((s) => s.at === "open").map((s) => `/api/audio-in/${s.event}${s.query ?? ""}`));
  }

  async close(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((done) => this.child.once("exit", done));
    this.child.stdin.end();
    await ended;
  }

  private take(record: Record<string, unknown>): void {
    if (record.kind === "ws") this.sockets.push(record as unknown as SocketRecord);
    else if (record.kind === "report") this.reports.shift()?.(record.sockets as SocketRecord[]);
    else if (record.kind === "error") this.errors.push(String(record.message));
    else this.requests.push(record as unknown as LoggedRequest);
  }
}
