import { Mic } from "lucide-react";
import type { ModuleDescriptor } from "../../frame/types";
import { HOME_CARDS } from "./recap/HomeCards";
import { CaptureSession } from "./session/CaptureSession";
import { CaptureView } from "./view/CaptureView";

export const captureModule: ModuleDescriptor = {
  id: "capture",
  title: "Zudoziv",
  icon: Mic,
  View: CaptureView,
  Activity: CaptureSession,
  home: {
    primaryAction: {
      label: "capture.home.startMeeting",
      onInvoke: (navigate) => navigate({ module: "capture", params: { view: "live" } }),
    },
    cards: HOME_CARDS,
  },
  storage: { root: "Zemly", meetings: "Zemly/events" },
  windows: [{ label: "panel", sourceDir: "panel.html" }],
};
