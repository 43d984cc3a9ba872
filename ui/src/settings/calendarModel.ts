// The calendar connection and its two options, as the native side reports them.
import { errorText } from "../frame/errorText";
import type { Platform } from "../platform/platform";
import { listenThenAsk, Store, type Report } from "./store";

export interface ProviderView {
  provider: "google";
  label: string;
  configured: boolean;
  /** "disconnecting": the saved connection is being removed (the keyring may ask to be unlocked);
   * the account stays set until it is gone. */
  status: "unavailable" | "disconnected" | "connecting" | "connected" | "needsReconnect" | "disconnecting";
  account?: string | null;
  reason?: string | null;
  lastError?: string | null;
  /** The sign-in page to open by hand while no program could open the browser. */
  address?: string | null;
}

export interface CalendarView {
  promptEnabled: boolean;
  attachAttendees: boolean;
  providers: ProviderView[];
}

const asCalendarView = (payload: unknown): CalendarView | null =>
  typeof payload === "object" && payload !== null && Array.isArray((payload as CalendarView).providers) ? (payload as CalendarView) : null;

export class CalendarModel {
  readonly view = new Store<CalendarView | null>(null);
  private readonly lastErrors = new Map<string, string | null>();
  stop: () => void = () => {};

  constructor(
    private readonly platform: Pick<Platform, "invoke" | "listen">,
    private readonly report: Report,
  ) {}

  start(): void {
    this.stop = listenThenAsk(this.platform, {
      event: "calendar:status",
      get: () => this.platform.invoke("calendar_status_get"),
      take: (payload) => this.take(asCalendarView(payload)),
      onGetFailed: (error) => this.failed("calendar_status_get", error),
    });
  }

  /** A sync failure is reported once, and again only after it changed or cleared. */
  private take(view: CalendarView | null): void {
    for (const provider of view?.providers ?? []) {
      const error = provider.lastError ?? null;
      if (error && error !== this.lastErrors.get(provider.provider)) {
        this.report("calendar_failed", { command: "calendar_sync", provider: provider.provider, error });
      }
      this.lastErrors.set(provider.provider, error);
    }
    this.view.set(view);
  }

  update(change: Partial<Pick<CalendarView, "promptEnabled" | "attachAttendees">>): void {
    const view = this.view.get();
    if (!view) return;
    const next = { ...view, ...change };
    this.view.set(next);
    this.platform
      .invoke("calendar_settings_set", { promptEnabled: next.promptEnabled, attachAttendees: next.attachAttendees })
      .catch((error: unknown) => this.failed("calendar_settings_set", error));
  }

  connect = (provider: "google") => this.run("calendar_connect", provider);
  cancel = (provider: "google") => this.run("calendar_cancel_connect", provider);
  disconnect = (provider: "google") => this.run("calendar_disconnect", provider);

  private run(command: "calendar_connect" | "calendar_cancel_connect" | "calendar_disconnect", provider: "google"): void {
    this.platform.invoke(command, { provider }).catch((error: unknown) => this.failed(command, error));
  }

  private failed(command: string, error: unknown): void {
    this.report("calendar_failed", { command, error: errorText(error) });
  }
}
