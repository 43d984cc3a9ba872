// A JSON key-value store kept in a file of the application's data folder. Changes stay in memory
// until save().
import { invoke } from "../index";

export class Store {
  /** `path` is a plain file name, such as "settings.json". */
  constructor(readonly path: string) {}

  async get<T>(key: string): Promise<T | undefined> {
    const value = await invoke<T | null>("store|get", { path: this.path, key });
    return value ?? undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke("store|set", { path: this.path, key, value });
  }

  has(key: string): Promise<boolean> {
    return invoke("store|has", { path: this.path, key });
  }

  /** Resolves with whether the key was there. */
  delete(key: string): Promise<boolean> {
    return invoke("store|delete", { path: this.path, key });
  }

  clear(): Promise<void> {
    return invoke("store|clear", { path: this.path });
  }

  keys(): Promise<string[]> {
    return invoke("store|keys", { path: this.path });
  }

  values<T>(): Promise<T[]> {
    return invoke("store|values", { path: this.path });
  }

  entries<T>(): Promise<[string, T][]> {
    return invoke("store|entries", { path: this.path });
  }

  length(): Promise<number> {
    return invoke("store|length", { path: this.path });
  }

  /** Reads the file again, dropping unsaved changes. */
  reload(): Promise<void> {
    return invoke("store|reload", { path: this.path });
  }

  save(): Promise<void> {
    return invoke("store|save", { path: this.path });
  }
}
