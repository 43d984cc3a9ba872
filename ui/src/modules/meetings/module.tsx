import { FolderSearch } from "lucide-react";
import type { ModuleDescriptor } from "../../frame/types";

// The meetings list and search come with the meetings module's own work; until then its view
// names the module.
function MeetingsView() {
  return <h2 className="p-8 font-display text-3xl font-semibold">Meetings</h2>;
}

export const meetingsModule: ModuleDescriptor = {
  id: "meetings",
  title: "Meetings",
  icon: FolderSearch,
  View: MeetingsView,
};
