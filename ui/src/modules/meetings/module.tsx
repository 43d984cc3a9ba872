import { FolderSearch } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { ModuleDescriptor } from "../../frame/types";
import { usePlatform } from "../../platform/context";
import type { Platform } from "../../platform/platform";
import { MeetingsServicesContext, type MeetingsServices } from "./context";
import { isPlainMeetingId } from "./format";
import { createIndexClient } from "./indexClient";
import { IndexSettingsSection } from "./IndexSettingsSection";
import { MeetingsView } from "./MeetingsView";
import { createPicturePreviews } from "./previews/previews";

/** Opens a meeting's folder in the file manager; a failure is only logged. */
export async function openMeetingFolder(platform: Pick<Platform, "openPath">, id: string): Promise<void> {
  if (!isPlainMeetingId(id)) return;
  try {
    await platform.openPath(`Zemly/events/${id}`);
  } catch (error) {
    console.warn("meetings: open folder failed", error);
  }
}

function MeetingsActivity({ children }: { children: ReactNode }) {
  const platform = usePlatform();
  const [services] = useState<MeetingsServices>(() => ({
    client: createIndexClient(platform),
    previews: createPicturePreviews(platform.files),
    openMeetingFolder: (id) => openMeetingFolder(platform, id),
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
