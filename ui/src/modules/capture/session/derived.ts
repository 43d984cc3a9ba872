// The capture session's derived values: what the meeting's stage is, from the facts the session holds.
import type { CaptionPhase } from "../captions/state";
import type { SessionState } from "../meetingSession";
import { meetingFolderName } from "../../../folder/names";

export interface SessionFacts {
  state: SessionState;
  phase: CaptionPhase;
  started: boolean;
  wentLive: boolean;
  stickyEventId: string | null;
  captionsDone: boolean;
  rollupDone: boolean;
  drainPassed: boolean;
  /** A storage sync of the meeting runs; one that runs again for a later summary counts as one. */
  syncing: boolean;
}

export interface Derived {
  captionsActive: boolean;
  starting: boolean;
  inSession: boolean;
  isLiveOrFinalizing: boolean;
  meetingOver: boolean;
  recording: boolean;
  working: boolean;
  draining: boolean;
  busy: boolean;
  /** A text key, or the session state itself, or null. */
  statusWord: string | null;
  stopWord: string | null;
}

export function derive(f: SessionFacts): Derived {
  const running = f.state !== "disconnected";
  const captionsActive = f.stickyEventId !== null && !f.captionsDone;
  const starting = running && !f.wentLive;
  const inSession = running && f.wentLive;
  const isLiveOrFinalizing = inSession || f.phase === "finalizing";
  const meetingOver = f.started && f.wentLive && (!running || f.phase === "ended");
  const draining = meetingOver && !f.drainPassed && (!f.rollupDone || f.syncing);
  const statusWord = isLiveOrFinalizing
    ? f.phase === "finalizing"
      ? "capture.status.finalizing"
      : f.state
    : starting
      ? "capture.status.starting"
      : draining
        ? "capture.status.finalizing"
        : null;
  return {
    captionsActive,
    starting,
    inSession,
    isLiveOrFinalizing,
    meetingOver,
    recording: f.started && running,
    working: running && f.phase !== "ended",
    draining,
    busy: running || draining,
    statusWord,
    stopWord: !running ? null : starting ? "capture.header.cancel" : "capture.header.stop",
  };
}

/**
 * The meeting's folder name, computed once at Start. A second meeting started in the same second
 * with the same name gets "-2", "-3"… on its name, so no two meetings share a folder.
 */
export function distinctFolderName(sessionName: string, time: Date, taken: ReadonlySet<string>): string {
  let name = meetingFolderName(sessionName, time);
  for (let n = 2; taken.has(name); n++) name = meetingFolderName(sessionName, time, n);
  return name;
}
