import { captureModule } from "./capture/module";
import { meetingsModule } from "./meetings/module";

/** The main window's modules, in sidebar order. */
export const MODULES = [captureModule, meetingsModule];
