// Each Start: asks whether the company's own cloud or the hosted account service does the AI,
// starts the matching session, presents whichever runs as one view, and words its failures. Stop
// while asking cancels the start: nothing is started afterwards.
import type { TraceFn } from "../../../audio/mute";
import type { Platform } from "../../../platform/platform";
import { MICROPHONE_FAILURES } from "../direct/live";
import { DirectSession } from "../direct/session";
import { ViewStore, type MeetingSessionDriver, type SessionView, type StartParams } from "../meetingSession";
import { accountRefusal, wordStartError, type StartupFailure, type Worded } from "./wording";

/** The hosted-account side as the meeting start uses it: the binding and the relay session. */
export interface HostedAccount {
  session: MeetingSessionDriver;
  /** Back to "cloud" before a company-AI meeting. */
  reset(): void;
  /** Binds the meeting to the account ("account" mode) and clears the image-description pause. */
  bind(account: { server: string; key: string }): void;
}

export interface StartView {
  session: SessionView;
  error: Worded | null;
  hosted: boolean;
}

interface Marks {
  asking: boolean;
  cancelled: boolean;
  refusal: Worded | null;
  lastFailure: StartupFailure;
  serverErrorBeforeLive: boolean;
  wentLive: boolean;
  microphoneFailure: boolean;
}

const FRESH: Marks = { asking: false, cancelled: false, refusal: null, lastFailure: null, serverErrorBeforeLive: false, wentLive: false, microphoneFailure: false };

export interface MeetingStartDeps {
  platform: Platform;
  trace: TraceFn;
  makeDirect?: (trace: TraceFn) => MeetingSessionDriver;
  /** Absent: a hosted-account start is refused. */
  makeHosted?: (trace: TraceFn) => HostedAccount;
}

export class MeetingStart {
  readonly direct: MeetingSessionDriver;
  readonly hosted: HostedAccount | undefined;
  private marks: Marks = FRESH;
  private mode: "cloud" | "account" = "cloud";
  private readonly store: ViewStore<StartView>;
  private unlistenSetup: (() => void) | undefined;
  private disposed = false;

  constructor(private readonly deps: MeetingStartDeps) {
    this.direct = (deps.makeDirect ?? ((trace) => new DirectSession({ platform: deps.platform, trace })))((type, data) => {
      if (type === "startup_step" && data?.at === "error" && MICROPHONE_FAILURES.includes(String(data.kind))) this.mark({ microphoneFailure: true });
      deps.trace(type, data);
    });
    this.hosted = deps.makeHosted?.((type, data) => {
      this.watchHosted(type, data);
      deps.trace(type, data);
    });
    this.store = new ViewStore(this.compose());
    this.direct.subscribe(() => this.refresh());
    this.hosted?.session.subscribe(() => this.refresh());
    // A new setup or sign-in (an import of setup files, a sign-in, a sign-out) answers the refusal of
    // the last start: it no longer stands beside a Start that may now work, or may not for another reason.
    deps.platform.listen("login:status", () => this.setupChanged()).then(
      (unlisten) => (this.disposed ? unlisten() : (this.unlistenSetup = unlisten)),
      () => undefined,
    );
  }

  view = () => this.store.get();
  subscribe = (onChange: () => void) => this.store.subscribe(onChange);

  private running(): MeetingSessionDriver {
    return this.mode === "account" && this.hosted ? this.hosted.session : this.direct;
  }

  async start(params: StartParams): Promise<void> {
    if (this.marks.asking || this.running().view().state !== "disconnected") return;
    this.marks = { ...FRESH, asking: true };
    this.refresh();
    try {
      let account = false;
      try {
        const status = await this.deps.platform.invoke<"ai_status_get", { account?: unknown }>("ai_status_get");
        account = status?.account === true;
      } catch {
        // counts as the company's own cloud; the direct start reports its own failure
      }
      if (this.marks.cancelled) return;
      if (!account) {
        this.mode = "cloud";
        this.hosted?.reset();
        void this.direct.start(params);
        return;
      }
      let answer: { server?: unknown; key?: unknown } | null;
      try {
        answer = await this.deps.platform.invoke("zemly_account_get");
      } catch (failure) {
        if (this.marks.cancelled) return;
        const refusal = accountRefusal(failure);
        this.deps.trace("account_stream", { at: "account_refused", reason: refusal.reason });
        this.mark({ refusal: refusal.shown });
        return;
      }
      if (this.marks.cancelled) return;
      const { server, key } = answer ?? {};
      if (typeof server !== "string" || !server || typeof key !== "string" || !key) {
        this.deps.trace("account_stream", { at: "account_refused", reason: "other" });
        this.mark({ refusal: { key: "capture.start.accountUnreachable" } });
        return;
      }
      if (!this.hosted) {
        this.mark({ refusal: { key: "capture.start.failed" } });
        return;
      }
      this.mode = "account";
      this.hosted.bind({ server, key });
      void this.hosted.session.start({ ...params, baseUrl: server, customerToken: key, targetLanguages: [], pipeline: "meeting" });
    } finally {
      this.mark({ asking: false });
    }
  }

  stop(): Promise<void> {
    if (this.marks.asking) {
      this.mark({ cancelled: true });
      return Promise.resolve();
    }
    return this.running().stop();
  }

  /** The page goes away: the running session is released (its subscriptions die with it). */
  dispose(): void {
    this.disposed = true;
    this.unlistenSetup?.();
    this.direct.dispose();
    this.hosted?.session.dispose();
  }

  private setupChanged(): void {
    if (this.marks.refusal && !this.marks.asking && this.running().view().state === "disconnected") this.mark({ refusal: null });
  }

  private watchHosted(type: string, data: Record<string, unknown> | undefined): void {
    if (type === "startup_step" && data?.step === "watchdog") this.mark({ lastFailure: "watchdog" });
    else if (type === "startup_step" && data?.at === "error" && typeof data.kind === "string") {
      this.mark({ lastFailure: { kind: data.kind, ...(typeof data.status === "number" ? { status: data.status } : {}), ...(data.unended === true ? { unended: true } : {}) } });
    } else if (type === "ws" && data?.at === "server_error") {
      const state = this.hosted?.session.view().state;
      if (!this.marks.wentLive && state !== "live" && state !== "reconnecting") this.mark({ serverErrorBeforeLive: true });
    }
  }

  private mark(patch: Partial<Marks>): void {
    this.marks = { ...this.marks, ...patch };
    this.refresh();
  }

  private refresh(): void {
    const hosted = this.mode === "account" ? this.hosted?.session : undefined;
    if (hosted?.view().state === "live" && !this.marks.wentLive) this.marks = { ...this.marks, wentLive: true };
    if (hosted?.view().eventId && hosted.view().access === null && !this.marks.refusal) {
      // Without the caption access the meeting's captions cannot be followed.
      this.marks = { ...this.marks, refusal: { key: "capture.start.failed" } };
      this.deps.trace("account_stream", { at: "no_access" });
      void hosted.stop();
    }
    this.store.set(this.compose());
  }

  private compose(): StartView {
    const running = this.running().view();
    const hosted = this.mode === "account" && this.hosted !== undefined;
    const session: SessionView = {
      ...running,
      state: this.marks.asking ? "connecting" : running.state,
      warning: hosted ? null : running.warning,
    };
    const error = wordStartError({ ...this.marks, hosted, sessionError: running.error });
    return { session, error, hosted };
  }
}
