// The meeting detector's settings: fetched each time Settings opens, changed at once on screen.
import { errorText } from "../frame/errorText";
import type { Platform } from "../platform/platform";
import { Store, type Report } from "./store";

export interface DetectView {
  supported: boolean;
  enabled: boolean;
  askOtherApps: boolean;
  muted: { key: string; name: string }[];
}

export class DetectSettingsModel {
  readonly view = new Store<DetectView | null>(null);
  private opening = 0;
  private open = false;

  constructor(
    private readonly platform: Pick<Platform, "invoke">,
    private readonly report: Report,
  ) {}

  /** Settings opened or closed: an answer that comes after closing is dropped. */
  setOpen(open: boolean): void {
    if (open === this.open) return;
    this.open = open;
    const opening = ++this.opening;
    if (!open) return;
    this.platform.invoke("detect_settings_get").then(
      (answer) => {
        if (opening !== this.opening) return;
        this.view.set(typeof answer === "object" && answer !== null ? (answer as DetectView) : null);
      },
      (error: unknown) => this.failed("detect_settings_get", error),
    );
  }

  update(change: Partial<Pick<DetectView, "enabled" | "askOtherApps">>): void {
    const view = this.view.get();
    if (!view) return;
    const next = { ...view, ...change };
    this.view.set(next);
    this.platform.invoke("detect_settings_set", { enabled: next.enabled, askOtherApps: next.askOtherApps }).catch((error: unknown) => this.failed("detect_settings_set", error));
  }

  unmute(key: string): void {
    const view = this.view.get();
    if (!view) return;
    this.view.set({ ...view, muted: view.muted.filter((app) => app.key !== key) });
    this.platform.invoke("detect_unmute", { key }).catch((error: unknown) => this.failed("detect_unmute", error));
  }

  private failed(command: string, error: unknown): void {
    this.report("detect_settings_failed", { command, error: errorText(error) });
  }
}
