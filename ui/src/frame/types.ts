// The records by which modules plug into the main window's shell.
import type { ComponentType, ReactNode } from "react";
import type { Locale, TextFn } from "../text/locale";
import type { MeetingBus } from "./meetingBus";

export interface Route {
  module: string;
  params?: Record<string, unknown>;
}

export const HOME_ROUTE: Route = { module: "home" };

export type Navigate = (route: Route) => void;

export interface ModuleStatus {
  busy: boolean;
  label?: string;
  pending?: boolean;
  gatewayLocked?: boolean;
  stop?: () => void;
  stopLabel?: string;
  /** Settles once what the module has handed to the disk so far is written (or has failed); the quit waits for it. */
  whenWritten?: () => Promise<void>;
  /**
   * Files whose writes the module holds because the disk does not take them (full, or a folder that
   * cannot be written): the module is done, but quitting now loses what they are missing.
   */
  unsaved?: readonly string[];
  /**
   * The module has writes typed, queued or under way that the disk has not taken yet: a quit now
   * waits for them (and asks about them should they not be written in time).
   */
  writing?: boolean;
  /** The files being written now, by name: a quit that cannot wait for them names them. */
  underWay?: () => readonly string[];
  /** The user quits anyway while the module holds unsaved writes: it notes the loss for the next start. */
  quitUnsaved?: () => void;
}

export interface Diagnostic {
  type: string;
  data?: Record<string, unknown>;
}

export type DiagnosticHandler = (diagnostic: Diagnostic) => unknown;

export interface HomeCard {
  id: string;
  Component: ComponentType;
}

export interface ModuleDescriptor {
  id: string;
  /** A fixed word, not a text key. */
  title: string;
  icon?: ComponentType<{ className?: string; "aria-hidden"?: boolean }>;
  View?: ComponentType<{ params?: Record<string, unknown> }>;
  Activity?: ComponentType<{ children: ReactNode }>;
  home?: {
    primaryAction?: { label: string; onInvoke: (navigate: Navigate) => void };
    cards?: HomeCard[];
  };
  settings?: { Section: ComponentType };
  /** Folders relative to the user's Documents folder. */
  storage?: { root?: string; meetings?: string };
  /** Extra windows the module owns (the native side creates them). */
  windows?: { label: string; sourceDir: string }[];
}

export interface GatewaySettings {
  serverUrl: string;
  token: string;
  setServerUrl: (text: string) => void;
  setToken: (text: string) => void;
}

/** Whether an update is being installed: the application then starts again, so no meeting may start meanwhile. */
export interface UpdateGate {
  installing: () => boolean;
  subscribe: (listener: () => void) => () => void;
}

export interface ShellServices {
  settings: GatewaySettings;
  navigate: Navigate;
  appVersion?: string;
  openSettings: () => void;
  /** Opens Settings at the account (sign-in, setup import), for what only the account can mend. */
  openAccount: () => void;
  locale: Locale;
  t: TextFn;
  onDiagnostic: (handler: DiagnosticHandler) => () => void;
  meeting: MeetingBus;
  reportStatus: (status: ModuleStatus) => void;
  update?: UpdateGate;
}
