// The direct meeting session: both sides transcribed by the native live transcription. Starts the
// native sides, opens the meeting's sound (going live once it comes), sends 100 ms parcels one call at
// a time, feeds "ai:live" to the caption bus and, at the stop, drains, stops the native sides and asks
// for the summary.
import { openDirectAudio, type DirectAudio, type DirectAudioOptions, type Leg } from "../../../audio/meetingSound";
import { INITIAL_MIC_MUTE, type TraceFn } from "../../../audio/mute";
import { SOUND_ARRIVING } from "../../../audio/soundHealth";
import { errorText } from "../../../frame/errorText";
import type { Platform } from "../../../platform/platform";
import { languageName } from "../../../text/languages";
import { captionBus, type CaptionBus, type LiveEvent } from "../captions/bus";
import { ViewStore, type MeetingSessionDriver, type SessionView, type StartParams } from "../meetingSession";
import { delay, parseLiveEvent, raceTimeout, startErrorKind, stopFigures } from "./live";
import { makeParcelSender, type ParcelSender } from "./parcelSender";

/** At the stop, how long the parcels still waiting (at most a minute of sound, a dozen sends) are given to go. */
export const DRAIN_LIMIT_MS = 15_000;
/**
 * How long the native stop is given: longer than it waits itself for its sides to close (5 s), so
 * every final that comes before its answer is taken.
 */
export const LIVE_STOP_LIMIT_MS = 6_000;
export const LAST_EVENTS_MS = 100;
export const SUMMARY_LIMIT_MS = 15_000;
export const END_PAUSE_MS = 250;

export const INITIAL_VIEW: SessionView = {
  state: "disconnected",
  error: null,
  warning: null,
  legStatus: { you: null, them: null },
  sound: SOUND_ARRIVING,
  micMute: INITIAL_MIC_MUTE,
  audioNode: null,
  themNode: null,
  eventId: null,
  access: null,
  autoEndWarning: null,
  serviceEnded: false,
  accountRefused: false,
};

export interface DirectDeps {
  platform: Platform;
  trace: TraceFn;
  bus?: CaptionBus;
  openAudio?: (options: DirectAudioOptions, platform: Platform) => Promise<DirectAudio>;
  now?: () => number;
}

interface Running {
  graph: DirectAudio;
  sender: ParcelSender;
  unlisten: () => void;
  lang: string;
}

export class DirectSession implements MeetingSessionDriver {
  private readonly store = new ViewStore<SessionView>(INITIAL_VIEW);
  private readonly bus: CaptionBus;
  private readonly openAudio: NonNullable<DirectDeps["openAudio"]>;
  private readonly now: () => number;
  private stopAsked = false;
  private running: Running | undefined;
  private degradedTexts = new Map<Leg, string>();

  constructor(private readonly deps: DirectDeps) {
    this.bus = deps.bus ?? captionBus;
    this.openAudio = deps.openAudio ?? openDirectAudio;
    this.now = deps.now ?? Date.now;
  }

  view = () => this.store.get();
  subscribe = (onChange: () => void) => this.store.subscribe(onChange);
  continueEvent() {}
  dismissAutoEndWarning() {}

  async start(params: StartParams): Promise<void> {
    if (this.view().state !== "disconnected") return;
    const { platform, trace } = this.deps;
    this.stopAsked = false;
    this.degradedTexts = new Map();
    this.store.set({ state: "connecting", error: null, warning: null, eventId: null, legStatus: { you: null, them: null }, sound: SOUND_ARRIVING, micMute: INITIAL_MIC_MUTE });
    const dual = params.allowDual && params.audioSource.kind === "meeting";
    const lang = params.sourceLang || "en";
    const legs = dual
      ? [
          { leg: "you", lang: params.sourceLanguages?.you || lang },
          { leg: "them", lang: params.sourceLanguages?.them || lang },
        ]
      : [{ leg: "you", lang }];
    this.bus.reset(dual);

    trace("startup_step", { step: "ai_live_start", at: "enter" });
    const unlisten = await this.listen();
    if (this.stopAsked) {
      unlisten();
      this.store.set({ state: "disconnected" });
      return;
    }
    try {
      await platform.invoke("ai_live_start", { req: { legs } });
      trace("startup_step", { step: "ai_live_start", at: "ok" });
    } catch (error) {
      trace("startup_step", { step: "ai_live_start", at: "error", kind: startErrorKind(error) });
      unlisten();
      this.store.set({ error: errorText(error), state: "disconnected" });
      return;
    }
    if (this.stopAsked) return this.abandon(unlisten);

    const sender = makeParcelSender(
      (leg, parcel) => platform.invoke("ai_live_audio", { bytes: parcel, headers: { leg } }),
      (error) => trace("audio_send", { at: "error", kind: (error as { name?: string } | null)?.name ?? typeof error }),
    );
    let graph: DirectAudio;
    try {
      graph = await this.openAudio(
        {
          mic: params.audioSource.deviceId,
          dual,
          onParcel: (leg, parcel) => sender.push(leg, parcel),
          trace,
          onMicMute: (apply) => this.store.set({ micMute: apply(this.view().micMute) }),
          onSound: (sound) => this.store.set({ sound }),
        },
        platform,
      );
    } catch (error) {
      sender.close();
      trace("startup_step", { step: "audio", at: "error", kind: startErrorKind(error) });
      this.store.set({ error: errorText(error) });
      return this.abandon(unlisten);
    }
    if (this.stopAsked) {
      graph.stop();
      sender.close();
      return this.abandon(unlisten);
    }
    this.running = { graph, sender, unlisten, lang };
    const status = this.view().legStatus;
    this.store.set({
      audioNode: graph.node,
      themNode: graph.themNode,
      legStatus: { you: status.you ?? true, them: dual ? (status.them ?? true) : status.them },
      eventId: `local-${this.now()}`,
      state: "live",
    });
  }

  async stop(): Promise<void> {
    if (this.view().state === "connecting") {
      this.stopAsked = true;
      return;
    }
    const running = this.running;
    if (!running) return;
    this.running = undefined;
    const { platform, trace } = this.deps;
    // All the sound the helper delivered until the stop goes into the recordings and the transcription first.
    await running.graph.drainSystem();
    running.graph.stop();
    running.sender.finish();
    const generation = this.bus.generation();
    const current = () => this.bus.generation() === generation;
    let flushed = false;
    const flush = () => {
      flushed = true;
      running.unlisten();
      // A side's warning belongs to the meeting: it goes with it.
      this.degradedTexts = new Map();
      this.store.set({ audioNode: null, themNode: null, eventId: null, warning: null, state: "disconnected" });
    };
    try {
      if ((await raceTimeout(running.sender.idle(), DRAIN_LIMIT_MS)).kind === "timeout") trace("stop_step", { step: "audio_drain", at: "timeout" });
      running.sender.close();
      // What the live text lost on the way: sends that failed, and each leg's parcels (100 ms) dropped.
      const dropped = running.sender.dropped();
      if (running.sender.failures() > 0 || dropped.you + dropped.them > 0) trace("audio_send", { at: "stop", failures: running.sender.failures(), dropped });
      const stopped = await raceTimeout(platform.invoke("ai_live_stop"), LIVE_STOP_LIMIT_MS);
      if (stopped.kind !== "ok") trace("stop_step", { step: "ai_live_stop", at: stopped.kind });
      // What the native side could not send while a connection was gone, and captions that came late.
      const figures = stopped.kind === "ok" ? stopFigures(stopped.value) : undefined;
      if (figures) trace("transcription", { at: "stop", ...figures });
      await delay(LAST_EVENTS_MS);
      flush();
      if (current()) this.bus.streamEnded();
      const lines = this.bus.finals();
      if (lines.length > 0) {
        const answer = await raceTimeout(platform.invoke("ai_summarize", { req: { lines, langName: languageName(running.lang) } }), SUMMARY_LIMIT_MS);
        if (current()) {
          if (answer.kind === "ok" && typeof answer.value === "string" && answer.value.trim() !== "") {
            this.bus.summary(running.lang, answer.value);
            trace("summary", { at: "ok", lines: lines.length });
          } else {
            trace("summary", { at: "error", reason: answer.kind === "ok" ? "empty" : answer.kind === "error" ? "failed" : "timeout" });
          }
        }
      }
      await delay(END_PAUSE_MS);
    } catch {
      trace("stop_step", { step: "tail", at: "error" });
    } finally {
      if (!flushed) flush();
      if (current()) this.bus.eventEnd();
    }
  }

  dispose(): void {
    this.stopAsked = true;
    const running = this.running;
    if (!running) return;
    this.running = undefined;
    running.graph.stop();
    running.sender.close();
    running.unlisten();
    this.deps.platform.invoke("ai_live_stop").catch(() => undefined);
  }

  private async listen(): Promise<() => void> {
    try {
      return await this.deps.platform.listen("ai:live", (payload) => this.onLive(payload));
    } catch {
      return () => undefined;
    }
  }

  private onLive(payload: unknown): void {
    const event = parseLiveEvent(payload);
    if (!event) return;
    this.bus.push(event);
    this.applyLegChange(event);
  }

  private applyLegChange({ leg, kind, text }: LiveEvent): void {
    const legStatus = { ...this.view().legStatus };
    switch (kind) {
      case "interim":
      case "final":
        // Every caption says the side is heard; only a change is news to the screens.
        if (legStatus[leg] === true) return;
        legStatus[leg] = true;
        return this.store.set({ legStatus });
      case "degraded":
        this.degradedTexts.set(leg, text);
        legStatus[leg] = false;
        return this.store.set({ legStatus, warning: text });
      case "recovered": {
        this.degradedTexts.delete(leg);
        legStatus[leg] = true;
        return this.store.set({ legStatus, warning: [...this.degradedTexts.values()].at(-1) ?? null });
      }
      case "closed":
        legStatus[leg] = false;
        return this.store.set({ legStatus });
    }
  }

  /** A start that must not go on after `ai_live_start` succeeded. */
  private async abandon(unlisten: () => void): Promise<void> {
    const stopped = await raceTimeout(this.deps.platform.invoke("ai_live_stop"), LIVE_STOP_LIMIT_MS);
    if (stopped.kind !== "ok") this.deps.trace("startup_step", { step: "ai_live_stop", at: "error" });
    unlisten();
    this.store.set({ state: "disconnected" });
  }
}
