// The one way the UI reaches outside the page: native commands, the event bus, IPC channels, files
// under the Documents folder, the opener, HTTP, the clipboard, the app version and the clock.
// Hooks and components take a Platform (usePlatform) and never call the shell directly.

import type { CommandArgs, CommandName } from "./commands.generated";

export type { CommandName };

export type Unlisten = () => void;

/** Headers and a raw byte body, for commands that take bytes (live audio with its `leg`). */
export interface RawBody {
  bytes: Uint8Array;
  headers?: Record<string, string>;
}

/** Commands whose body is bytes rather than JSON arguments. */
export type RawBodyCommand = "ai_live_audio";

/** What follows the command name: its bytes, or its arguments (left out when it needs none). */
export type InvokeArgs<C extends CommandName> = C extends RawBodyCommand
  ? [args: RawBody]
  : Record<string, never> extends CommandArgs[C]
    ? [args?: CommandArgs[C]]
    : [args: CommandArgs[C]];

/** An IPC channel: ordered byte pieces pushed by the native side to this page. Commands take its `id`. */
export interface PlatformChannel {
  readonly id: number;
  close(): void;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  /** The entry's last change in milliseconds since 1970; absent when it could not be read. */
  modifiedAt?: number;
  /** A file's length in bytes; absent for anything else and when it could not be read. */
  size?: number;
  /** Which file or folder it is: the same while it is renamed or moved on its disk, another for one made in its place; absent when it could not be read. */
  id?: string;
}

export interface WriteOptions {
  append?: boolean;
  create?: boolean;
  /** Writes at this offset (the length its writer knows is on disk), over whatever lies past it; fails on a file shorter than that. */
  at?: number;
}

/** Files, with paths relative to the user's Documents folder ("Zemly/events/…"). */
export interface Files {
  mkdir(path: string, options?: { recursive?: boolean }): Promise<void>;
  readDir(path: string): Promise<DirEntry[]>;
  readFile(path: string): Promise<Uint8Array>;
  readTextFile(path: string): Promise<string>;
  /** Replaces the file, or adds to its end with `append`; a missing file is created, or fails the write with `create: false`. */
  writeTextFile(path: string, text: string, options?: WriteOptions): Promise<void>;
  writeFile(path: string, bytes: Uint8Array, options?: WriteOptions): Promise<void>;
  rename(from: string, to: string): Promise<void>;
}

export interface HttpOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  timeout?: number;
  signal?: AbortSignal;
}

export interface Clock {
  /** Milliseconds since 1970. */
  now(): number;
}

export interface Platform {
  /** A native command with its JSON arguments (or bytes); resolves with its JSON (or byte) answer, typed `T`, rejects with its error value. */
  invoke<C extends CommandName, T = unknown>(command: C, ...args: InvokeArgs<C>): Promise<T>;
  /** Events that reach this window (to all windows or to this one). Resolves once listening. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  /** Like listen, with the payload's JSON text as UTF-8 bytes, unparsed (for payloads too big to hold as strings). */
  listenJson(event: string, handler: (json: Uint8Array) => void): Promise<Unlisten>;
  /** To every window and the native side. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** To one window (by label) and the native side. */
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  /** To one window, with the payload already written as JSON text (UTF-8): big payloads are not serialised twice. */
  emitJsonTo(target: string, event: string, json: Uint8Array): Promise<void>;
  channel(onmessage: (data: Uint8Array) => void): PlatformChannel;
  files: Files;
  /** The absolute path of the Documents folder. */
  documentDir(): Promise<string>;
  /** The absolute path of the user's home folder. */
  homeDir(): Promise<string>;
  openUrl(url: string): Promise<void>;
  /** Opens a path relative to the Documents folder with its default application. */
  openPath(path: string): Promise<void>;
  fetch(url: string, options?: HttpOptions): Promise<Response>;
  writeClipboard(text: string): Promise<void>;
  appVersion(): Promise<string>;
  clock: Clock;
}

export function isRawBody(args: unknown): args is RawBody {
  return typeof args === "object" && args !== null && (args as RawBody).bytes instanceof Uint8Array;
}
