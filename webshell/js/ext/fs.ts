// Files and folders inside the folders the calling window may use (the meetings folder for the main
// window). Paths are absolute. There is no delete.
import { invoke } from "../index";
import { invokeWithBytes } from "./args";

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
  /** The entry's last change in milliseconds since 1970; absent when it could not be read. */
  modifiedAt?: number;
  /** A file's length in bytes; absent for anything else and when it could not be read. */
  size?: number;
  /** Which file or folder it is: the same while it is renamed or moved on its disk, another for one made in its place; absent when it could not be read. */
  id?: string;
}

export interface WriteOptions {
  /** Add to the end instead of replacing the file. */
  append?: boolean;
  /** Create the file when it does not exist (default true). */
  create?: boolean;
  /**
   * Write at this offset, the length of the file its writer knows to be on disk: what lies past it
   * (a piece a failed write left) goes. Fails on a file shorter than that. Not with `append`.
   */
  at?: number;
}

export function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invoke("fs|create_dir", { path, recursive: options.recursive ?? false });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke("fs|read_dir", { path });
}

export function exists(path: string): Promise<boolean> {
  return invoke("fs|exists", { path });
}

export function readFile(path: string): Promise<Uint8Array> {
  return invoke("fs|read_file", { path });
}

/** The file's text; bytes that are not UTF-8 become U+FFFD. */
export async function readTextFile(path: string): Promise<string> {
  const bytes = await invoke<Uint8Array>("fs|read_text_file", { path });
  return new TextDecoder().decode(bytes);
}

export function writeTextFile(path: string, contents: string, options: WriteOptions = {}): Promise<void> {
  return invoke("fs|write_text_file", { path, contents, ...options });
}

export function writeFile(path: string, data: Uint8Array, options: WriteOptions = {}): Promise<void> {
  return invokeWithBytes("fs|write_file", { path, ...options }, data);
}

export function rename(from: string, to: string): Promise<void> {
  return invoke("fs|rename", { from, to });
}

/** A file opened for writing; writes go out one after the other in the order they were made. */
export class FileHandle {
  constructor(readonly rid: number) {}

  /** Resolves with the number of bytes written. */
  write(data: Uint8Array): Promise<number> {
    return invokeWithBytes("fs|write", { rid: this.rid }, data);
  }

  close(): Promise<void> {
    return invoke("fs|close", { rid: this.rid });
  }
}

export async function open(
  path: string,
  options: { append?: boolean; create?: boolean; truncate?: boolean } = {},
): Promise<FileHandle> {
  return new FileHandle(await invoke<number>("fs|open", { path, ...options }));
}
