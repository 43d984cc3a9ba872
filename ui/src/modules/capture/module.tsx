import { Mic } from "lucide-react";
import type { ModuleDescriptor } from "../../frame/types";
import { CaptureSession } from "./session/CaptureSession";
import { SessionView } from "./session/SessionView";

export const captureModule: ModuleDescriptor = {
  id: "capture",
  title: "Zudoziv",
  icon: Mic,
  View: SessionView,
  Activity: CaptureSession,
  home: {
    primaryAction: {
      label: "capture.home.startMeeting",
      onInvoke: (navigate) => navigate({ module: "capture", params: { view: "live" } }),
    },
  },
  storage: { root: "Zemly", meetings: "Zemly/events" },
  windows: [{ label: "panel", sourceDir: "panel.html" }],
};
