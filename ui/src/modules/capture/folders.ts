// Opening meeting folders with the system's default handler. A failure only reaches the console:
// there is nothing the user could do about it on the spot.
import { UPLOAD_ROOT } from "../../folder/names";
import type { Platform } from "../../platform/platform";

/** The Documents path and a relative path joined by one "/". */
export const underDocuments = (documents: string, relative: string) => `${documents.replace(/\/+$/, "")}/${relative}`;

async function open(platform: Platform, relative: string, tag: string): Promise<void> {
  let shown = "(unresolved)";
  try {
    shown = underDocuments(await platform.documentDir(), relative);
    await platform.openPath(relative);
  } catch (error) {
    console.error(`[${tag}]`, shown, error);
  }
}

/** One meeting's folder; nothing without a folder name, and the folder is not created. */
export function openMeetingFolder(platform: Platform, folderName: string | undefined): Promise<void> {
  return folderName ? open(platform, `${UPLOAD_ROOT}/${folderName}`, "openFolder") : Promise.resolve();
}

/** The meetings folder, made first when it is not there yet (a first run). */
export async function openMeetingsFolder(platform: Platform): Promise<void> {
  try {
    await platform.files.mkdir(UPLOAD_ROOT, { recursive: true });
  } catch (error) {
    console.error("[meetingsFolder]", UPLOAD_ROOT, error);
    return;
  }
  await open(platform, UPLOAD_ROOT, "meetingsFolder");
}
