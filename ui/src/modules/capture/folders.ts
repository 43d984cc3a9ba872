// Opening meeting folders with the system's default handler. Each answers null when the folder
// opened, else the folder, for the user to open by hand (the failure itself goes to the console).
import { underDocuments, UPLOAD_ROOT } from "../../folder/names";
import type { Platform } from "../../platform/platform";

async function open(platform: Platform, relative: string, tag: string): Promise<string | null> {
  let shown = relative;
  try {
    shown = underDocuments(await platform.documentDir(), relative);
    await platform.openPath(relative);
    return null;
  } catch (error) {
    console.error(`[${tag}]`, shown, error);
    return shown;
  }
}

/** One meeting's folder; nothing without a folder name, and the folder is not created. */
export function openMeetingFolder(platform: Platform, folderName: string | undefined): Promise<string | null> {
  return folderName ? open(platform, `${UPLOAD_ROOT}/${folderName}`, "openFolder") : Promise.resolve(null);
}

/** The meetings folder, made first when it is not there yet (a first run). */
export async function openMeetingsFolder(platform: Platform): Promise<string | null> {
  try {
    await platform.files.mkdir(UPLOAD_ROOT, { recursive: true });
  } catch (error) {
    console.error("[meetingsFolder]", UPLOAD_ROOT, error);
    return null;
  }
  return open(platform, UPLOAD_ROOT, "meetingsFolder");
}
