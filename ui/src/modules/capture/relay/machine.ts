// The relay's connection state machine: pure, so the session only runs the effects it answers.
import type { SessionState } from "../meetingSession";
import { MICROPHONE_FAILURES } from "../direct/live";
import { RelayHttpError } from "./http";

export const START_WATCHDOG_MS = 45_000;
/** The longest wait between two reopenings of a dropped meeting's socket. */
export const RECONNECT_CAP_MS = 4_000;

export interface RelayState {
  phase: SessionState;
  attempt: number;
  hasBeenLive: boolean;
  /** The service refused the "you" socket (the account's key): it is not opened again in this meeting. */
  refused: boolean;
}

export const INITIAL_RELAY: RelayState = { phase: "disconnected", attempt: 0, hasBeenLive: false, refused: false };

export type RelayAction =
  | { type: "userStart" }
  | { type: "transportReady" }
  | { type: "ready" }
  | { type: "startTimeout" }
  | { type: "userStop" }
  | { type: "close"; clean: boolean; refused?: boolean }
  /** The sockets are taken as dead though they never said so (the service was found unreachable). */
  | { type: "stale" }
  | { type: "retryTimer" };

export type RelayEffect =
  | { type: "armStartWatchdog"; ms: number }
  | { type: "clearStartWatchdog" }
  | { type: "connectTransport" }
  | { type: "disposeTransport" }
  | { type: "disposeAudio" }
  | { type: "endEvent" }
  | { type: "reportStartTimeout" }
  | { type: "reportSocketClosed" }
  | { type: "reportServiceEnded" }
  | { type: "reportRefused" }
  | { type: "scheduleRetry"; ms: number };

/** 0 for n ≤ 0, else 500 × 2^(n−1) ms, at most RECONNECT_CAP_MS. */
export const reconnectDelay = (n: number) => (n <= 0 ? 0 : Math.min(500 * 2 ** (n - 1), RECONNECT_CAP_MS));

/** A live meeting's sockets are reopened for as long as it runs; its sound is recorded meanwhile. */
const reconnect = (n: number): [RelayState, RelayEffect[]] => [
  { phase: "reconnecting", attempt: n, hasBeenLive: true, refused: false },
  [{ type: "clearStartWatchdog" }, { type: "disposeTransport" }, { type: "scheduleRetry", ms: reconnectDelay(n) }],
];

const TEAR_DOWN: RelayEffect[] = [{ type: "clearStartWatchdog" }, { type: "disposeTransport" }, { type: "disposeAudio" }, { type: "endEvent" }];

export function relayTransition(state: RelayState, action: RelayAction): [RelayState, RelayEffect[]] {
  switch (action.type) {
    case "userStart":
      return [{ ...INITIAL_RELAY, phase: "connecting" }, [{ type: "armStartWatchdog", ms: START_WATCHDOG_MS }]];
    case "transportReady":
      return [state, state.phase === "connecting" ? [{ type: "connectTransport" }] : []];
    case "ready":
      return [{ phase: "live", attempt: 0, hasBeenLive: true, refused: false }, [{ type: "clearStartWatchdog" }]];
    case "startTimeout":
      if (state.phase !== "connecting") return [state, []];
      return [INITIAL_RELAY, [{ type: "reportStartTimeout" }, { type: "disposeTransport" }, { type: "disposeAudio" }, { type: "endEvent" }]];
    case "userStop":
      return [INITIAL_RELAY, TEAR_DOWN];
    case "close": {
      // Closed before the meeting was ever live: the start failed, and the user is told so.
      if (state.phase === "connecting") return [INITIAL_RELAY, [{ type: "reportSocketClosed" }, ...TEAR_DOWN]];
      if (!state.hasBeenLive) return [INITIAL_RELAY, TEAR_DOWN];
      // The service ends a meeting by closing its socket cleanly: the user is told who ended it.
      if (action.clean) return [INITIAL_RELAY, [{ type: "reportServiceEnded" }, ...TEAR_DOWN]];
      // The account was refused, not the network lost: asking again changes nothing, and the
      // meeting records on with the user told where to look.
      if (action.refused) return [{ phase: "live", attempt: 0, hasBeenLive: true, refused: true }, [{ type: "clearStartWatchdog" }, { type: "reportRefused" }]];
      return reconnect(state.phase === "reconnecting" ? state.attempt + 1 : 0);
    }
    case "stale":
      return state.phase === "live" && !state.refused ? reconnect(0) : [state, []];
    case "retryTimer":
      return [state, state.phase === "reconnecting" ? [{ type: "connectTransport" }] : []];
  }
}

export type StartErrorClass = { kind: "http"; status: number } | { kind: string };

export function classifyStartError(error: unknown, step: string): StartErrorClass {
  if (error instanceof RelayHttpError) return { kind: "http", status: error.status };
  if (step === "create_event") return { kind: "network" };
  const name = (error as { name?: unknown } | null)?.name;
  if (typeof name === "string" && MICROPHONE_FAILURES.includes(name)) return { kind: name };
  return { kind: "other" };
}
