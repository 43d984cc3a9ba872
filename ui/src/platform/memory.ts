// An in-memory platform for unit tests: scripted commands, an event bus, IPC channels, a file
// system with injectable failures, and the clock (Date.now, so Vitest's fake timers drive it).
// Only tests import it; the pages' bundles never contain it.
import type { CommandName, DirEntry, Files, HttpOptions, InvokeArgs, Platform, PlatformChannel, Unlisten, WriteOptions } from "./platform";

/** Answers a command from the arguments it was called with (undefined when left out). */
export type CommandHandler<C extends CommandName = CommandName> = (args: InvokeArgs<C>[0]) => unknown;
export type FileOperation = keyof Files;

interface Failure {
  operation: FileOperation;
  matches: (path: string) => boolean;
  error: string;
  times: number;
}

const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));

/** Files kept in maps: bytes and the time of the last write (Date.now) by path, and the set of folders. */
export class MemoryFiles implements Files {
  readonly files = new Map<string, Uint8Array>();
  readonly modified = new Map<string, number>();
  readonly dirs = new Set<string>([""]);
  /** Each folder's identity: kept when it is moved, new for a folder made in its place. */
  private readonly dirIds = new Map<string, string>();
  private made = 0;
  private failures: Failure[] = [];

  /** Makes the next `times` calls of `operation` on matching paths fail with `error`. */
  fail(operation: FileOperation, path: string | RegExp | ((path: string) => boolean), options: { times?: number; error?: string } = {}): void {
    const matches = typeof path === "string" ? (p: string) => p === path : path instanceof RegExp ? (p: string) => path.test(p) : path;
    this.failures.push({ operation, matches, error: options.error ?? `memory fs: ${operation} failed`, times: options.times ?? 1 });
  }

  /** Removes a folder and everything in it, as a user deleting it would. */
  removeTree(path: string): void {
    const inside = (p: string) => p === path || p.startsWith(`${path}/`);
    for (const p of [...this.files.keys()]) {
      if (!inside(p)) continue;
      this.files.delete(p);
      this.modified.delete(p);
    }
    for (const p of [...this.dirs]) {
      if (!inside(p)) continue;
      this.dirs.delete(p);
      this.dirIds.delete(p);
    }
  }

  /** Moves a folder and everything in it to `to`, as a user moving it in the file manager would. */
  moveTree(path: string, to: string): void {
    const moved = (p: string) => (p === path ? to : p.startsWith(`${path}/`) ? `${to}${p.slice(path.length)}` : undefined);
    for (const [p, bytes] of [...this.files]) {
      const target = moved(p);
      if (target === undefined) continue;
      this.files.set(target, bytes);
      this.modified.set(target, this.modified.get(p)!);
    }
    const dirs = [...this.dirs].flatMap((p) => {
      const target = moved(p);
      return target === undefined ? [] : [{ target, id: this.dirIds.get(p) }];
    });
    this.removeTree(path);
    for (const { target, id } of dirs) this.addDir(target, id);
  }

  private addDir(path: string, id = `dir-${++this.made}`): void {
    this.dirs.add(path);
    this.dirIds.set(path, id);
  }

  text(path: string): string | undefined {
    const bytes = this.files.get(path);
    return bytes && new TextDecoder().decode(bytes);
  }

  private check(operation: FileOperation, path: string): void {
    const failure = this.failures.find((f) => f.operation === operation && f.times > 0 && f.matches(path));
    if (!failure) return;
    failure.times -= 1;
    throw new Error(failure.error);
  }

  private needParent(path: string): void {
    if (!this.dirs.has(parentOf(path))) throw new Error(`memory fs: ${path}: No such file or directory`);
  }

  async mkdir(path: string, options?: { recursive?: boolean }): Promise<void> {
    this.check("mkdir", path);
    if (options?.recursive) {
      for (let at = path; at && !this.dirs.has(at); at = parentOf(at)) this.addDir(at);
      return;
    }
    if (this.dirs.has(path)) throw new Error(`memory fs: ${path} already exists`);
    this.needParent(path);
    this.addDir(path);
  }

  async readDir(path: string): Promise<DirEntry[]> {
    this.check("readDir", path);
    if (!this.dirs.has(path)) throw new Error(`memory fs: ${path}: No such file or directory`);
    const prefix = path ? `${path}/` : "";
    const direct = (p: string) => p.startsWith(prefix) && p.length > prefix.length && !p.slice(prefix.length).includes("/");
    return [
      ...[...this.dirs].filter(direct).map((p) => ({ name: p.slice(prefix.length), isDirectory: true, isFile: false, id: this.dirIds.get(p) })),
      ...[...this.files.keys()].filter(direct).map((p) => ({ name: p.slice(prefix.length), isDirectory: false, isFile: true, modifiedAt: this.modified.get(p), size: this.files.get(p)!.length })),
    ];
  }

  async readFile(path: string): Promise<Uint8Array> {
    this.check("readFile", path);
    const bytes = this.files.get(path);
    if (!bytes) throw new Error(`memory fs: ${path}: No such file or directory`);
    return bytes.slice();
  }

  async readTextFile(path: string): Promise<string> {
    this.check("readTextFile", path);
    return new TextDecoder().decode(await this.readFile(path));
  }

  async writeTextFile(path: string, text: string, options?: WriteOptions): Promise<void> {
    this.check("writeTextFile", path);
    this.put(path, new TextEncoder().encode(text), options);
  }

  async writeFile(path: string, bytes: Uint8Array, options?: WriteOptions): Promise<void> {
    this.check("writeFile", path);
    this.put(path, bytes, options);
  }

  async rename(from: string, to: string): Promise<void> {
    this.check("rename", from);
    const bytes = this.files.get(from);
    if (!bytes) throw new Error(`memory fs: ${from}: No such file or directory`);
    this.needParent(to);
    this.files.delete(from);
    this.files.set(to, bytes);
    this.modified.set(to, this.modified.get(from) ?? Date.now());
    this.modified.delete(from);
  }

  private put(path: string, bytes: Uint8Array, { append = false, create = true, at }: WriteOptions = {}): void {
    this.needParent(path);
    if (!create && !this.files.has(path)) throw new Error(`memory fs: ${path}: No such file or directory`);
    const before = append || at !== undefined ? (this.files.get(path) ?? new Uint8Array()) : new Uint8Array();
    const start = at ?? before.length;
    if (before.length < start) throw new Error(`memory fs: ${path} holds ${before.length} bytes, not the ${start} written to it`);
    const joined = new Uint8Array(start + bytes.length);
    joined.set(before.subarray(0, start));
    joined.set(bytes, start);
    this.files.set(path, joined);
    this.modified.set(path, Date.now());
  }
}

export interface Emitted {
  event: string;
  payload: unknown;
  target?: string;
}

export class MemoryPlatform implements Platform {
  readonly files = new MemoryFiles();
  /** Every command call, in order. */
  readonly calls: { command: CommandName; args: InvokeArgs<CommandName>[0] }[] = [];
  /** Every event this page emitted, in order. */
  readonly emitted: Emitted[] = [];
  readonly opened: string[] = [];
  /** No program on this computer opens anything: openUrl and openPath fail as the shell's opener does. */
  openFails = false;
  readonly clipboard: string[] = [];
  readonly clock = { now: () => Date.now() };
  version: string | Error = "0.1.0";
  documents = "/home/user/Documents";
  home: string | Error = "/home/user";
  private handlers = new Map<CommandName, CommandHandler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private channels = new Map<number, (data: Uint8Array) => void>();
  private lastChannel = 0;
  private httpHandler: (url: string, options: HttpOptions) => Response | Promise<Response> = (url) => {
    throw new Error(`memory platform: no HTTP answer for ${url}`);
  };

  /** Answers `command` with the handler's result; a handler that throws makes the command fail with that value. */
  handle<C extends CommandName>(command: C, handler: CommandHandler<C>): this {
    this.handlers.set(command, handler as CommandHandler);
    return this;
  }

  handleHttp(handler: (url: string, options: HttpOptions) => Response | Promise<Response>): this {
    this.httpHandler = handler;
    return this;
  }

  /** The arguments of each call of `command`. */
  callsOf<C extends CommandName>(command: C): InvokeArgs<C>[0][] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args as InvokeArgs<C>[0]);
  }

  /** An event from the native side or another window. */
  fire(event: string, payload?: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload ?? null);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** A piece pushed by the native side on an IPC channel; false when the channel is closed. */
  push(channelId: number, data: Uint8Array): boolean {
    const deliver = this.channels.get(channelId);
    deliver?.(data);
    return deliver !== undefined;
  }

  async invoke<C extends CommandName, T = unknown>(command: C, ...[args]: InvokeArgs<C>): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `memory platform: no handler for ${command}`;
    return (await handler(args)) as T;
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const callback = handler as (payload: unknown) => void;
    set.add(callback);
    return () => void set.delete(callback);
  }

  /** Hears what listen hears, as the JSON text of the payload. */
  async listenJson(event: string, handler: (json: Uint8Array) => void): Promise<Unlisten> {
    return this.listen(event, (payload) => handler(new TextEncoder().encode(JSON.stringify(payload))));
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload: payload ?? null });
    this.fire(event, payload);
  }

  async emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload: payload ?? null, target });
  }

  /** Recorded like emitTo, with the payload as the JSON text reads. */
  async emitJsonTo(target: string, event: string, json: Uint8Array): Promise<void> {
    await this.emitTo(target, event, JSON.parse(new TextDecoder().decode(json)));
  }

  channel(onmessage: (data: Uint8Array) => void): PlatformChannel {
    const id = ++this.lastChannel;
    this.channels.set(id, onmessage);
    return { id, close: () => void this.channels.delete(id) };
  }

  async documentDir(): Promise<string> {
    return this.documents;
  }

  async homeDir(): Promise<string> {
    if (this.home instanceof Error) throw this.home;
    return this.home;
  }

  async openUrl(url: string): Promise<void> {
    this.open(url);
  }

  async openPath(path: string): Promise<void> {
    this.open(path);
  }

  private open(target: string): void {
    if (this.openFails) throw new Error(`opener: no program could open ${target}`);
    this.opened.push(target);
  }

  async fetch(url: string, options: HttpOptions = {}): Promise<Response> {
    return this.httpHandler(url, options);
  }

  async writeClipboard(text: string): Promise<void> {
    this.clipboard.push(text);
  }

  async appVersion(): Promise<string> {
    if (this.version instanceof Error) throw this.version;
    return this.version;
  }
}

