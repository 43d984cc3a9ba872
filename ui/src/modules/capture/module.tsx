import { Mic } from "lucide-react";
import type { ModuleDescriptor } from "../../frame/types";

// The capture screen itself (setup, live view, recap) comes with the capture module's own work;
// until then its view names the module.
function CaptureView() {
  return <h2 className="p-8 font-display text-3xl font-semibold">Zudoziv</h2>;
}

export const captureModule: ModuleDescriptor = {
  id: "capture",
  title: "Zudoziv",
  icon: Mic,
  View: CaptureView,
  home: {
    primaryAction: {
      label: "capture.home.startMeeting",
      onInvoke: (navigate) => navigate({ module: "capture", params: { view: "live" } }),
    },
  },
  storage: { root: "Zemly", meetings: "Zemly/events" },
  windows: [{ label: "panel", sourceDir: "panel.html" }],
};
