// The face both meeting sessions (direct and hosted account) show to the meeting start and the
// capture session: a view that changes, and start and stop.
import type { AudioSource, Leg } from "../../audio/meetingSound";
import type { MicMuteState } from "../../audio/mute";
import type { CaptureNode } from "../../audio/recorder";
import type { SoundHealth } from "../../audio/soundHealth";

export type SessionState = "disconnected" | "connecting" | "live" | "reconnecting";

export type LegStatus = Record<Leg, boolean | null>;

export interface SessionView {
  state: SessionState;
  error: string | null;
  warning: string | null;
  legStatus: LegStatus;
  /** Whether each side's sound arrives from the capture helper, and the microphone it records. */
  sound: SoundHealth;
  micMute: MicMuteState;
  /** Each side's sound, as its recorder, relay and level bar read it. */
  audioNode: CaptureNode | null;
  themNode: CaptureNode | null;
  eventId: string | null;
  /** The hosted stream's access; null for a direct meeting. */
  access: string | null;
  autoEndWarning: unknown;
  /** The service, not the user, ended the meeting. */
  serviceEnded: boolean;
  /** The hosted service refused the account (a socket, the caption stream or the end of the meeting). */
  accountRefused: boolean;
}

export interface StartParams {
  baseUrl: string;
  customerToken: string;
  eventName: string;
  sourceLang: string;
  targetLanguages: string[];
  sourceLanguages?: { you: string; them: string };
  pipeline: "meeting";
  audioSource: AudioSource;
  allowDual: boolean;
}

export interface MeetingSessionDriver {
  view(): SessionView;
  /** Called after every change of the view. */
  subscribe(onChange: () => void): () => void;
  start(params: StartParams): Promise<void>;
  stop(): Promise<void>;
  /** The page goes away: release everything, ask for nothing more. */
  dispose(): void;
  continueEvent(): void;
  dismissAutoEndWarning(): void;
}

/** A small observable view, shared by the session drivers. */
export class ViewStore<V> {
  private listeners = new Set<() => void>();
  constructor(private current: V) {}
  get(): V {
    return this.current;
  }
  set(patch: Partial<V>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
}
