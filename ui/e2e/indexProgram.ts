// The real index program behind the loopback shell: the index commands of the main window as
// JSON-RPC requests to `zemly-index`, its progress notifications as "index:progress" events, and
// the settings switch stopping it and deleting the index files as the application's client does.
import { spawn, type ChildProcess } from "node:child_process";
import { rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { CommandError, type ShellServer } from "./shellServer";

export const indexBinary = process.env.ZEMLY_INDEX ?? resolve(import.meta.dirname, "..", "..", "build", "dev", "bin", "zemly-index");

const METHODS: Record<string, string> = {
  index_status: "status",
  index_scan: "scan",
  index_rebuild: "rebuild",
  index_list: "list_meetings",
  index_search: "search",
  index_meeting: "get_meeting",
  index_lines: "read_lines",
};
const INDEX_FILES = ["meetings.sqlite", "meetings.sqlite-wal", "meetings.sqlite-shm", "vectors.sqlite", "vectors.sqlite-wal", "vectors.sqlite-shm"];
const OFF = { code: -32010, message: "off" };

export class IndexProgram {
  private child?: ChildProcess;
  private nextId = 1;
  private waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  /** While true, progress notifications are not passed on (a scan the view has not heard of yet). */
  quiet = false;
  /** Every method asked, in order. */
  readonly asked: { method: string; params: unknown }[] = [];
  /** The scans asked and not answered yet, settled either way. */
  private readonly scans = new Set<Promise<void>>();
  /** While set, scans wait for it before they are sent. */
  private scansHeld?: Promise<void>;

  constructor(
    private readonly shell: ShellServer,
    readonly folder: string,
  ) {
    for (const [command, method] of Object.entries(METHODS)) {
      shell.handle(command, ({ window, args }) => {
        if (window !== "main") throw new CommandError({ code: -32009, message: "wrong_window" });
        return this.request(method, "params" in args ? args.params : undefined);
      });
    }
    shell
      .handle("index_settings_get", () => this.settings())
      .handle("index_settings_set", ({ args }) => (args.enabled ? this.start() : this.stop(), this.settings()))
      .handle("index_open_folder", () => null);
    this.start();
  }

  get enabled(): boolean {
    return this.child !== undefined;
  }

  start(): void {
    if (this.child) return;
    const child = spawn(indexBinary, ["--events", join(this.shell.documents, "Zemly", "events"), "--index", join(this.folder, "meetings.sqlite")], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    this.child = child;
    createInterface({ input: child.stdout! }).on("line", (line) => this.received(JSON.parse(line)));
  }

  stop(): void {
    if (!this.child) return;
    this.child.stdin!.end();
    this.child = undefined;
    for (const { reject } of this.waiting.values()) reject(new CommandError(OFF));
    this.waiting.clear();
    for (const file of INDEX_FILES) rmSync(join(this.folder, file), { force: true });
  }

  private settings() {
    return { enabled: this.enabled, bytes: null, folder: this.folder };
  }

  /**
   * Holds the scans asked from now on until the release, once the scan in flight is answered: the
   * folders are not read meanwhile, whatever the test does to them.
   */
  async holdScans(): Promise<() => void> {
    let release = () => {};
    this.scansHeld = new Promise((done) => (release = done));
    await Promise.all(this.scans);
    return () => {
      this.scansHeld = undefined;
      release();
    };
  }

  /** One request to the program, as the application's client sends it. */
  request(method: string, params?: unknown): Promise<unknown> {
    if (method === "scan" && this.scansHeld) return this.scansHeld.then(() => this.request(method, params));
    if (!this.child) return Promise.reject(new CommandError(OFF));
    this.asked.push({ method, params });
    const id = this.nextId++;
    const message: Record<string, unknown> = { jsonrpc: "2.0", id, method };
    if (params !== undefined) message.params = params;
    this.child.stdin!.write(`${JSON.stringify(message)}\n`);
    const answer = new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    if (method === "scan") {
      const settled = answer.then(
        () => undefined,
        () => undefined,
      );
      this.scans.add(settled);
      void settled.then(() => this.scans.delete(settled));
    }
    return answer;
  }

  private received(message: { id?: number; method?: string; params?: unknown; result?: unknown; error?: unknown }): void {
    if (message.id === undefined) {
      if (message.method === "progress" && !this.quiet) this.shell.emit("index:progress", message.params, "main");
      return;
    }
    const waiter = this.waiting.get(message.id);
    this.waiting.delete(message.id);
    if (message.error !== undefined) waiter?.reject(new CommandError(message.error));
    else waiter?.resolve(message.result);
  }
}
