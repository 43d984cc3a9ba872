// Looks for a newer release 5 s after start and every 4 h after start, and installs it on Update.
import { errorText } from "../frame/errorText";
import type { Platform } from "../platform/platform";
import { Store, type Report } from "./store";

export const UPDATE_FIRST_CHECK_MS = 5_000;
export const UPDATE_INTERVAL_MS = 14_400_000;

export type UpdatePhase =
  | { kind: "none" }
  | { kind: "available"; version: string; notes: string | null }
  | { kind: "applying"; version: string; notes: string | null; downloaded: number; total: number | null }
  /** Installed; the application is ending and its new version starting. */
  | { kind: "starting"; version: string; notes: string | null }
  /** `did_not_start`: this version was installed, did not come up and was rolled back; it is not offered again. */
  | { kind: "failed"; version: string; notes: string | null; reason: "not_writable" | "did_not_start" | "other" };

interface UpdateInfo {
  version: string;
  notes?: string | null;
  /** This release was installed but did not come up, and was rolled back. */
  failed?: boolean;
}

// Updates always come from the application's own feed: no address or token of ours is sent.
const FEED = { baseUrl: "", token: "" };

export class UpdateModel {
  readonly phase = new Store<UpdatePhase>({ kind: "none" });
  private stops: (() => void)[] = [];

  constructor(
    private readonly platform: Pick<Platform, "invoke" | "listen">,
    private readonly report: Report,
  ) {}

  start(): void {
    const first = setTimeout(() => this.check(), UPDATE_FIRST_CHECK_MS);
    const every = setInterval(() => this.check(), UPDATE_INTERVAL_MS);
    this.stops.push(() => clearTimeout(first), () => clearInterval(every));
    let stopped = false;
    for (const [event, handle] of [
      ["update:progress", (payload: unknown) => this.progress(payload)],
      ["update:starting", () => this.starting()],
    ] as const) {
      this.platform.listen(event, handle).then(
        (unlisten) => (stopped ? unlisten() : this.stops.push(unlisten)),
        (error: unknown) => console.error(`[shell] cannot listen to ${event}`, error),
      );
    }
    this.stops.push(() => (stopped = true));
  }

  stop(): void {
    this.stops.splice(0).forEach((stop) => stop());
  }

  async check(): Promise<void> {
    try {
      const info = await this.platform.invoke<"check_update", UpdateInfo | null>("check_update", FEED);
      const kind = this.phase.get().kind;
      if (kind === "applying" || kind === "starting") return;
      if (!info) return this.phase.set({ kind: "none" });
      const offered = { version: info.version, notes: info.notes ?? null };
      this.phase.set(info.failed ? { kind: "failed", ...offered, reason: "did_not_start" } : { kind: "available", ...offered });
    } catch (error) {
      this.report("check_update_failed", { error: errorText(error) });
    }
  }

  private progress(payload: unknown): void {
    const phase = this.phase.get();
    if (phase.kind !== "applying" || typeof payload !== "object" || payload === null) return;
    const { downloaded, total } = payload as { downloaded?: unknown; total?: unknown };
    if (typeof downloaded !== "number") return;
    this.phase.set({ ...phase, downloaded, total: typeof total === "number" ? total : null });
  }

  private starting(): void {
    const phase = this.phase.get();
    if (phase.kind === "applying") this.phase.set({ kind: "starting", version: phase.version, notes: phase.notes });
  }

  async apply(): Promise<void> {
    const phase = this.phase.get();
    if (phase.kind === "none" || !canApply(phase)) return;
    const { version, notes } = phase;
    this.phase.set({ kind: "applying", version, notes, downloaded: 0, total: null });
    try {
      await this.platform.invoke("apply_update", FEED); // installs and restarts: it does not come back
    } catch (error) {
      if (this.phase.get().kind !== "applying") return;
      const text = errorText(error);
      if (text === "busy") return this.phase.set({ kind: "available", version, notes });
      if (text === "not_writable") return this.phase.set({ kind: "failed", version, notes, reason: "not_writable" });
      this.report("apply_update_failed", { version, notes, error: text });
      this.phase.set({ kind: "failed", version, notes, reason: "other" });
    }
  }
}

/** Whether the update is being installed, or the application is starting its new version: from the end of the download on. */
export function updateInstalling(phase: UpdatePhase): boolean {
  return phase.kind === "starting" || (phase.kind === "applying" && phase.total !== null && phase.total > 0 && phase.downloaded >= phase.total);
}

/** Whether the notice offers its Update button: not while one runs, nor for a version that did not start. */
export function canApply(phase: UpdatePhase): boolean {
  return phase.kind === "available" || (phase.kind === "failed" && phase.reason !== "did_not_start");
}

/** The line under the notice's button, or none. */
export function updateStatusKey(phase: UpdatePhase, busy: boolean): { key: string; percent?: number } | null {
  if (phase.kind === "starting") return { key: "shell.update.starting" };
  if (phase.kind === "applying") {
    if (phase.total !== null && phase.total > 0) {
      if (updateInstalling(phase)) return { key: "shell.update.installing" };
      return { key: "shell.update.downloading", percent: Math.floor((phase.downloaded / phase.total) * 100) };
    }
    return { key: "shell.update.downloadingNoTotal" };
  }
  if (phase.kind === "failed") return { key: phase.reason === "not_writable" ? "shell.update.notWritable" : "shell.update.failed" };
  if (phase.kind === "available" && busy) return { key: "shell.update.busy" };
  return null;
}
