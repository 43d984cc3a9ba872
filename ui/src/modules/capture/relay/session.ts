// The hosted-account meeting session: creates the live event on the hosted account service, streams
// each side's audio to it through a relay worker, and keeps the "you" socket alive through the
// state machine of machine.ts, with a start watchdog and reconnects. Captions come back on the
// service's caption stream, not through here.
import { openMeetingSound, type AudioSource, type Leg } from "../../../audio/meetingSound";
import { INITIAL_MIC_MUTE, stepTracer, type MuteUpdater, type TraceFn } from "../../../audio/mute";
import { SOUND_ARRIVING, type SoundHealth } from "../../../audio/soundHealth";
import type { CaptureNode } from "../../../audio/recorder";
import { createRelayWorker, POLICY_CLOSE, startRelayWorker, ThemLegRelay, traced, type RelayMessage, type RelayWorkerFactory, type RunningRelayWorker } from "../../../audio/relay";
import { errorText } from "../../../frame/errorText";
import type { Platform } from "../../../platform/platform";
import { INITIAL_VIEW } from "../direct/session";
import { ViewStore, type MeetingSessionDriver, type SessionView, type StartParams } from "../meetingSession";
import { DeliveryTally } from "./delivery";
import { audioInUrl, createRelayEvent, extendRelayEvent, type Fetch } from "./http";
import { localEndStore, PendingEnds, type EndStore } from "./pendingEnd";
import { classifyStartError, INITIAL_RELAY, relayTransition, START_WATCHDOG_MS, type RelayAction, type RelayEffect, type RelayState } from "./machine";

/** The sound of a relayed meeting: each side's node, which the workers and recorders read. */
export interface RelayAudio {
  node: CaptureNode;
  themNode: CaptureNode | null;
  /** Takes all the helper delivered until the stop, then ends the recorders' runs; call before `release`. */
  drainSystem(): Promise<void>;
  release(): void;
}

export interface RelayAudioOptions {
  dual: boolean;
  audioSource: AudioSource;
  trace: TraceFn;
  onMicMute: MuteUpdater;
  onSound: (health: SoundHealth) => void;
  /** False once the start has been overtaken: the builder then releases what it made. */
  current(): boolean;
}

export interface RelayDeps {
  platform: Platform;
  trace: TraceFn;
  createWorker?: RelayWorkerFactory;
  openAudio?: (options: RelayAudioOptions, platform: Platform) => Promise<RelayAudio | null>;
  /** Where meeting ends the service has not taken are kept; the web view's local storage by default. */
  ends?: EndStore;
}

interface StartRecord {
  baseUrl: string;
  customerToken: string;
  eventId: string;
  wsUrl: string;
  dual: boolean;
}

type EventRecord = Pick<StartRecord, "baseUrl" | "customerToken" | "eventId">;

const AUTO_END_REASONS = new Set(["idle", "max_duration"]);

/** Opens the meeting's sound with 20 ms frames for the relay workers; null when overtaken. */
export async function openRelaySound(options: RelayAudioOptions, platform: Platform): Promise<RelayAudio | null> {
  const { dual, audioSource, trace, onMicMute, onSound, current } = options;
  const guarded: TraceFn = (type, data) => current() && trace(type, data);
  const sound = await openMeetingSound(
    { dual, mic: audioSource.deviceId, trace: guarded, onMicMute: (apply) => current() && onMicMute(apply), onSound: (health) => current() && onSound(health), frames: true },
    platform,
  );
  if (!current()) {
    sound.stop();
    return null;
  }
  return { node: sound.node, themNode: sound.themNode, drainSystem: sound.drainSystem, release: sound.stop };
}

export class RelaySession implements MeetingSessionDriver {
  private readonly store = new ViewStore<SessionView>(INITIAL_VIEW);
  private readonly fetch: Fetch;
  private readonly createWorker: RelayWorkerFactory;
  private readonly openAudio: NonNullable<RelayDeps["openAudio"]>;
  private machine: RelayState = INITIAL_RELAY;
  private generation = 0;
  private audio: RelayAudio | undefined;
  private stopping: Promise<void> | undefined;
  private you: RunningRelayWorker | undefined;
  private them: ThemLegRelay | undefined;
  /** The service refused the "them" side for this meeting: reopening the sockets leaves it out. */
  private themRefused = false;
  private startRecord: StartRecord | undefined;
  private eventRecord: EventRecord | undefined;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private watchdog: ReturnType<typeof setTimeout> | undefined;
  private watchdogFired = false;
  /** The close code of the "you" socket's latest close. */
  private lastCloseCode: unknown = null;
  private uncleanCloses = 0;
  private readonly respawns = { total: 0 };
  private tracedServerError = false;
  private tracedServerWarning = false;
  private tracedAutoEnd = new Set<string>();
  private tally: DeliveryTally;
  private readonly ends: PendingEnds;
  /** The sockets about to be let go were found stale, their sound counted lost since the stream's last word. */
  private letGoStale = false;

  constructor(private readonly deps: RelayDeps) {
    this.fetch = (url, options) => deps.platform.fetch(url, options);
    this.createWorker = deps.createWorker ?? createRelayWorker;
    this.openAudio = deps.openAudio ?? openRelaySound;
    this.ends = new PendingEnds(this.fetch, deps.ends ?? localEndStore());
    this.tally = this.newTally();
  }

  private newTally(): DeliveryTally {
    return new DeliveryTally(() => this.deps.platform.clock.now());
  }

  view = () => this.store.get();
  subscribe = (onChange: () => void) => this.store.subscribe(onChange);

  async start(params: StartParams): Promise<void> {
    if (this.phase() !== "disconnected") return;
    const generation = ++this.generation;
    const current = () => generation === this.generation;
    this.watchdogFired = false;
    this.themRefused = false;
    this.uncleanCloses = 0;
    this.respawns.total = 0;
    this.tracedServerError = this.tracedServerWarning = false;
    this.tracedAutoEnd = new Set();
    this.tally = this.newTally();
    this.store.set({ error: null, autoEndWarning: null, serviceEnded: false, accountRefused: false, legStatus: { you: null, them: null }, sound: SOUND_ARRIVING, micMute: INITIAL_MIC_MUTE });
    this.dispatch({ type: "userStart" });

    let failingStep = "create_event";
    const trace = stepTracer(this.deps.trace, (step) => (failingStep = step));
    let built: RelayAudio | null = null;
    // A meeting this computer could not end on the service may hold the account: it is ended first.
    const unended = await this.ends.settle(params.baseUrl, params.customerToken);
    if (!current()) return;
    try {
      trace("startup_step", { step: "create_event", at: "enter" });
      const created = await createRelayEvent(this.fetch, params.baseUrl, params.customerToken, {
        name: params.eventName,
        sourceLang: params.sourceLang,
        targetLanguages: params.targetLanguages,
        pipeline: params.pipeline,
        sourceLanguages: params.allowDual ? params.sourceLanguages : undefined,
      });
      trace("startup_step", { step: "create_event", at: "ok", eventId: created.id });
      if (!current()) return;

      this.eventRecord = { baseUrl: params.baseUrl, customerToken: params.customerToken, eventId: created.id };
      this.store.set({ eventId: created.id, access: created.access });
      const dual = created.dualCapture && params.audioSource.kind === "meeting" && params.allowDual;
      if (this.phase() !== "connecting") return this.dispatch({ type: "userStop" });

      const wsUrl = audioInUrl(params.baseUrl, created.id, dual ? "you" : null);
      built = await this.openAudio(
        {
          dual,
          audioSource: params.audioSource,
          trace,
          onMicMute: (apply) => this.store.set({ micMute: apply(this.view().micMute) }),
          onSound: (sound) => this.store.set({ sound }),
          current,
        },
        this.deps.platform,
      );
      if (!built || !current()) return;

      this.audio = built;
      this.store.set({ audioNode: built.node, themNode: built.themNode });
      this.startRecord = { baseUrl: params.baseUrl, customerToken: params.customerToken, eventId: created.id, wsUrl, dual };
      if (this.phase() !== "connecting") return this.dispatch({ type: "userStop" });
      this.dispatch({ type: "transportReady" });
    } catch (error) {
      if (!current() || this.watchdogFired) return;
      trace("startup_step", { step: failingStep, at: "error", ...classifyStartError(error, failingStep), ...(unended ? { unended } : {}) });
      this.store.set({ error: errorText(error) });
      if (built && this.audio !== built) built.release();
      this.dispatch({ type: "userStop" });
    }
  }

  async stop(): Promise<void> {
    this.stopping ??= this.drainThenStop().finally(() => (this.stopping = undefined));
    return this.stopping;
  }

  /** All the sound the helper delivered until the stop goes to the recordings and the service before the audio is released. */
  private async drainThenStop(): Promise<void> {
    const generation = this.generation;
    if (this.audio) await this.audio.drainSystem();
    // A meeting torn down meanwhile (and perhaps started again) is not this Stop's to end.
    if (generation === this.generation && this.phase() !== "disconnected") this.dispatch({ type: "userStop" });
  }

  dispose(): void {
    clearTimeout(this.watchdog);
    this.ends.dispose();
    if (this.phase() !== "disconnected") this.dispatch({ type: "userStop" });
  }

  continueEvent(): void {
    const record = this.startRecord;
    if (!record) return;
    void extendRelayEvent(this.fetch, record.baseUrl, record.customerToken, record.eventId).then((ok) => {
      this.deps.trace("auto_end_extend", { ok });
      if (ok) this.store.set({ autoEndWarning: null });
    });
  }

  dismissAutoEndWarning(): void {
    this.store.set({ autoEndWarning: null });
  }

  /**
   * The service was found unreachable though the sockets never said so: they are opened again.
   * `lastReached`: when the service was last known to be reached, from when their sound is counted lost.
   */
  reopenSockets(lastReached?: number): void {
    // Sockets being reopened already are fresh, and a dispatch would cancel their pending retry; a
    // refused meeting's sockets are not reopened.
    if (this.phase() !== "live" || this.machine.refused) return;
    if (lastReached !== undefined) this.tally.backdate(lastReached);
    this.letGoStale = lastReached !== undefined;
    this.deps.trace("ws", { side: "you", at: "stale" });
    this.dispatch({ type: "stale" });
  }

  /** The service refused the account's key: the live view and the recap point to the account's settings. */
  noteAccountRefused(): void {
    if (!this.view().accountRefused) this.deps.trace("account_refused", {});
    this.store.set({ accountRefused: true });
  }

  /** A side's dot, and the count of its sound that is not reaching the service. */
  private setLeg(side: Leg, taken: boolean): void {
    this.tally.note(side, taken);
    this.store.set({ legStatus: { ...this.view().legStatus, [side]: taken } });
  }

  /** Read through a call: a dispatch inside the start changes it between its awaits. */
  private phase(): RelayState["phase"] {
    return this.machine.phase;
  }

  private dispatch(action: RelayAction): void {
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    const [next, effects] = relayTransition(this.machine, action);
    this.machine = next;
    this.store.set({ state: next.phase });
    for (const effect of effects) this.run(effect);
  }

  private run(effect: RelayEffect): void {
    switch (effect.type) {
      case "connectTransport":
        return this.connectTransport();
      case "scheduleRetry":
        this.retryTimer = setTimeout(() => this.dispatch({ type: "retryTimer" }), effect.ms);
        return;
      case "disposeTransport": {
        // Sockets let go as stale whose sound was counted lost from the stream's last word: a clean
        // close shows that what they were sent reached the service after all, held up on the way.
        const tally = this.tally;
        const stale = this.letGoStale;
        this.letGoStale = false;
        const heard = (side: Leg) => (stale ? (clean: boolean) => clean && tally.delivered(side) : undefined);
        this.themRefused ||= this.them?.refused === true;
        this.them?.dispose(heard("them"));
        this.them = undefined;
        this.you?.dispose(heard("you"));
        this.you = undefined;
        // Each dot shows its own socket: a socket let go carries nothing until its successor shows sound.
        this.setLeg("you", false);
        return;
      }
      case "disposeAudio":
        this.audio?.release();
        this.audio = undefined;
        this.store.set({ audioNode: null, themNode: null });
        return;
      case "endEvent": {
        const record = this.eventRecord;
        if (record) {
          // What the service never had, as the direct path tells it: the recap says it per side.
          this.deps.trace("transcription", { at: "stop", notTranscribedSeconds: this.tally.seconds() });
          const generation = this.generation;
          this.ends.end(record.baseUrl, record.customerToken, record.eventId, () => generation === this.generation && this.noteAccountRefused());
        }
        this.eventRecord = undefined;
        this.store.set({ eventId: null, access: null, autoEndWarning: null });
        return;
      }
      case "armStartWatchdog":
        clearTimeout(this.watchdog);
        this.watchdog = setTimeout(() => this.dispatch({ type: "startTimeout" }), effect.ms);
        return;
      case "clearStartWatchdog":
        clearTimeout(this.watchdog);
        this.watchdog = undefined;
        return;
      case "reportStartTimeout":
        this.watchdog = undefined;
        this.watchdogFired = true;
        this.deps.trace("startup_step", { step: "watchdog", at: "fired", afterMs: START_WATCHDOG_MS });
        this.store.set({ error: "The meeting did not start in time" });
        return;
      case "reportSocketClosed":
        this.deps.trace("startup_step", { step: "audio_socket", at: "error", kind: "socket_closed", code: this.lastCloseCode });
        this.store.set({ error: "The service closed the meeting's audio connection before the meeting started" });
        return;
      case "reportServiceEnded":
        this.store.set({ serviceEnded: true });
        return;
      case "reportRefused":
        return this.noteAccountRefused();
    }
  }

  private connectTransport(): void {
    const record = this.startRecord;
    const audio = this.audio;
    if (!record || !audio) return;
    this.you = startRelayWorker(this.createWorker, audio.node, record.wsUrl, record.customerToken, (message) => this.onYou(message));
    if (record.dual && audio.themNode && !this.themRefused) {
      this.them?.dispose();
      const them = new ThemLegRelay({
        node: audio.themNode,
        wsUrl: audioInUrl(record.baseUrl, record.eventId, "them"),
        customerToken: record.customerToken,
        workerFactory: this.createWorker,
        onTrace: this.deps.trace,
        onStatus: (flowing) => this.them === them && this.setLeg("them", flowing),
        onRefused: () => this.noteAccountRefused(),
        respawnCounter: this.respawns,
      });
      this.them = them;
      them.connect();
    }
  }

  private onYou(message: RelayMessage): void {
    const trace = this.deps.trace;
    const socketTrace = (data: Record<string, unknown>) => traced(this.uncleanCloses) && trace("ws", { side: "you", ...data });
    switch (message.type) {
      case "session":
        if (message.state === "ready") this.dispatch({ type: "ready" });
        return;
      case "server-error":
        if (!this.tracedServerError) trace("ws", { side: "you", at: "server_error" });
        this.tracedServerError = true;
        this.store.set({ error: typeof message.message === "string" ? message.message : "The service reported an error" });
        return;
      case "server-warning":
        if (!this.tracedServerWarning) trace("ws", { side: "you", at: "server_warning" });
        this.tracedServerWarning = true;
        return;
      case "auto-end-warning": {
        const label = typeof message.reason === "string" && AUTO_END_REASONS.has(message.reason) ? message.reason : "other";
        if (!this.tracedAutoEnd.has(label)) trace("auto_end_warning", { reason: label, secondsRemaining: message.secondsRemaining });
        this.tracedAutoEnd.add(label);
        this.store.set({ autoEndWarning: { reason: message.reason, secondsRemaining: message.secondsRemaining } });
        return;
      }
      case "close": {
        const { code, wasClean, wasOpened } = message;
        const clean = wasClean === true && code === 1000;
        if (clean) trace("ws", { side: "you", at: "close", code, wasClean, wasOpened });
        else {
          this.uncleanCloses += 1;
          socketTrace({ at: "close", code, wasClean, wasOpened });
        }
        this.you = undefined;
        this.lastCloseCode = code;
        this.dispatch({ type: "close", clean, refused: code === POLICY_CLOSE });
        this.setLeg("you", false);
        return;
      }
      case "open":
        return void socketTrace({ at: "open" });
      case "first-audio":
        socketTrace({ at: "first_audio" });
        this.setLeg("you", true);
        return;
    }
  }
}
