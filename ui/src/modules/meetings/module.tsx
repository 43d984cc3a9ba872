import { FolderSearch } from "lucide-react";
import { useState, type ReactNode } from "react";
import { underDocuments, UPLOAD_ROOT } from "../../folder/names";
import type { ModuleDescriptor } from "../../frame/types";
import { usePlatform } from "../../platform/context";
import type { Files, Platform } from "../../platform/platform";
import { MeetingsServicesContext, type MeetingsServices } from "./context";
import { isPlainMeetingId } from "./format";
import { createIndexClient } from "./indexClient";
import { IndexSettingsSection } from "./IndexSettingsSection";
import { MeetingsView } from "./MeetingsView";
import { createPicturePreviews } from "./previews/previews";

/** Opens a meeting's folder in the file manager: null when it opened, else the folder (under
 * Documents where that is known) for the user to open by hand. */
export async function openMeetingFolder(platform: Pick<Platform, "openPath" | "documentDir">, id: string): Promise<string | null> {
  if (!isPlainMeetingId(id)) return null;
  const relative = `${UPLOAD_ROOT}/${id}`;
  try {
    await platform.openPath(relative);
    return null;
  } catch (error) {
    console.warn("meetings: open folder failed", error);
    return platform.documentDir().then((documents) => underDocuments(documents, relative), () => relative);
  }
}

/** A meeting's folder is gone when it cannot be listed and the meetings folder does not hold it (or cannot be listed either). */
export async function meetingFolderGone(files: Pick<Files, "readDir">, id: string): Promise<boolean> {
  if (!isPlainMeetingId(id)) return false;
  const there = await files.readDir(`${UPLOAD_ROOT}/${id}`).then(
    () => true,
    () => files.readDir(UPLOAD_ROOT).then((entries) => entries.some((entry) => entry.name === id && entry.isDirectory), () => false),
  );
  return !there;
}

function MeetingsActivity({ children }: { children: ReactNode }) {
  const platform = usePlatform();
  const [services] = useState<MeetingsServices>(() => ({
    client: createIndexClient(platform),
    previews: createPicturePreviews(platform.files),
    openMeetingFolder: (id) => openMeetingFolder(platform, id),
    meetingFolderGone: (id) => meetingFolderGone(platform.files, id),
  }));
  return <MeetingsServicesContext.Provider value={services}>{children}</MeetingsServicesContext.Provider>;
}

export const meetingsModule: ModuleDescriptor = {
  id: "meetings",
  title: "Meetings",
  icon: FolderSearch,
  View: MeetingsView,
  Activity: MeetingsActivity,
  settings: { Section: IndexSettingsSection },
};
