// The shell's settings models, made once when the main window starts and kept for the whole run.
import { useEffect, useState } from "react";
import type { Platform } from "../platform/platform";
import { CalendarModel } from "./calendarModel";
import { ConnectModel } from "./connectModel";
import { DetectSettingsModel } from "./detectModel";
import { LoginModel } from "./loginModel";
import type { Report } from "./store";
import { UpdateModel } from "./updateModel";

export interface ShellModels {
  login: LoginModel;
  connect: ConnectModel;
  detect: DetectSettingsModel;
  calendar: CalendarModel;
  update: UpdateModel;
}

export function useShellModels(platform: Platform, report: Report): ShellModels {
  const [models] = useState<ShellModels>(() => {
    const login = new LoginModel(platform, report);
    return {
      login,
      connect: new ConnectModel(platform, login, report),
      detect: new DetectSettingsModel(platform, report),
      calendar: new CalendarModel(platform, report),
      update: new UpdateModel(platform, report),
    };
  });
  useEffect(() => {
    // The connect model follows the sign-in view, so it starts first and hears the first one.
    const started = [models.connect, models.login, models.calendar, models.update];
    started.forEach((model) => model.start());
    return () => started.forEach((model) => model.stop());
  }, [models]);
  return models;
}
