// The meetings folder row of Settings: the folder shown with ~ for the home folder, and opening it.
import type { Platform } from "../platform/platform";

/** The meetings root under Documents, with the home folder written as ~ where it applies. */
export function tildePath(documents: string, home: string | null, root: string): string {
  const separator = documents.includes("\\") ? "\\" : "/";
  const full = `${documents.endsWith(separator) ? documents.slice(0, -1) : documents}${separator}${root}`;
  if (separator === "\\" || home === null) return full;
  const base = home.endsWith("/") ? home.slice(0, -1) : home;
  if (base !== "" && (full === base || full.startsWith(`${base}/`))) return `~${full.slice(base.length)}`;
  return full;
}

export async function meetingsFolderText(platform: Pick<Platform, "documentDir" | "homeDir">, root: string): Promise<string | null> {
  let documents: string;
  try {
    documents = await platform.documentDir();
  } catch {
    return null;
  }
  const home = await platform.homeDir().catch(() => null);
  return tildePath(documents, home, root);
}

/** Makes the meetings folder when missing and opens it in the file manager: null when it opened,
 * else the folder for the user to open by hand. */
export async function openMeetingsFolder(platform: Pick<Platform, "files" | "openPath">, meetings: string): Promise<string | null> {
  try {
    await platform.files.mkdir(meetings, { recursive: true });
    await platform.openPath(meetings);
    return null;
  } catch (error) {
    console.warn("[meetingsFolder]", error);
    return meetings;
  }
}
