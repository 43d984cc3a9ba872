// The user's and the application's folders (XDG folders on Linux), and joining paths.
import { invoke } from "../index";

type Kind = "home" | "document" | "appData" | "appLocalData" | "appConfig" | "appCache" | "appLog";

const dir = (kind: Kind) => (): Promise<string> => invoke<string>("path|dir", { kind });

export const homeDir = dir("home");
export const documentDir = dir("document");
export const appDataDir = dir("appData");
export const appLocalDataDir = dir("appLocalData");
export const appConfigDir = dir("appConfig");
export const appCacheDir = dir("appCache");
export const appLogDir = dir("appLog");

/** Joins parts with "/", without doubled separators. */
export function join(...parts: string[]): string {
  return parts
    .filter((part) => part.length > 0)
    .map((part, index) => (index === 0 ? part.replace(/\/+$/, "") : part.replace(/^\/+|\/+$/g, "")))
    .join("/");
}
