// The meetings module's shared services, made once when the main window starts (in the module's
// Activity) and given to its view, its meeting page and its settings section.
import { createContext, useContext } from "react";
import type { IndexClient } from "./indexClient";
import type { PicturePreviews } from "./previews/previews";

export interface MeetingsServices {
  client: IndexClient;
  previews: PicturePreviews;
  /** Null when the folder opened, else the folder to open by hand. */
  openMeetingFolder: (id: string) => Promise<string | null>;
  /** Whether the meeting's folder is no longer in the meetings folder. */
  meetingFolderGone: (id: string) => Promise<boolean>;
}

export const MeetingsServicesContext = createContext<MeetingsServices | null>(null);

export function useMeetingsServices(): MeetingsServices {
  const services = useContext(MeetingsServicesContext);
  if (!services) throw new Error("the meetings module's parts are rendered inside its Activity");
  return services;
}
