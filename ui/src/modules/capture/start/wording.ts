// How the meeting start words its failures and the AI readiness for the user.
import { MICROPHONE_FAILURES } from "../direct/live";

/** A text of the table by key, or a sentence shown as it is. */
export type Worded = { key: string } | { text: string };

export const readinessHintKey = (reason: string | null): string =>
  reason === "Sign in in Settings to use AI"
    ? "capture.setup.aiSignInTitle"
    : reason === "Unlock the keyring, then start Zemly again to use AI"
      ? "capture.setup.aiKeyringLockedTitle"
      : reason?.startsWith("Add the Google Cloud project")
      ? "capture.setup.aiProjectTitle"
      : reason?.startsWith("ai.json:")
        ? "capture.setup.aiProjectInvalidTitle"
        : "capture.setup.aiNotReadyTitle";

/** Refusals of `zemly_account_get`: the trace's reason word, and whether the user is shown the sentence itself. */
const ACCOUNT_REFUSALS: Record<string, { reason: string; shown: boolean }> = {
  "Only the main window can start a meeting": { reason: "not_main", shown: false },
  "No Zemly account is set up": { reason: "no_account", shown: true },
  "The Zemly account key is missing. Import the setup file again": { reason: "no_key", shown: true },
  "This computer is not connected to the Zemly account. Press Connect in Settings": { reason: "not_connected", shown: true },
  "The account could not be read": { reason: "unreadable", shown: false },
};

export function accountRefusal(failure: unknown): { reason: string; shown: Worded } {
  const known = typeof failure === "string" ? ACCOUNT_REFUSALS[failure] : undefined;
  if (!known) return { reason: "other", shown: { key: "capture.start.accountUnreachable" } };
  return { reason: known.reason, shown: known.shown ? { text: failure as string } : { key: "capture.start.accountUnreachable" } };
}

const VENDOR_TEXTS: Record<string, string> = {
  "Google could not take the meeting right now. Try Start again.": "capture.start.googleBusy",
  "Your company's Google setup does not let Zemly use AI. Ask your IT contact.": "capture.start.googleSetup",
  "Azure could not take the meeting right now. Try Start again.": "capture.start.azureBusy",
  "Your company's Azure setup does not let Zemly use AI. Ask your IT contact.": "capture.start.azureSetup",
};

/** `unended`: the service had not yet taken the end of an earlier meeting of this computer. */
export type StartupFailure = "watchdog" | { kind: string; status?: number; unended?: boolean } | null;

export interface WordingInput {
  refusal: Worded | null;
  hosted: boolean;
  sessionError: string | null;
  lastFailure: StartupFailure;
  serverErrorBeforeLive: boolean;
  wentLive: boolean;
  microphoneFailure: boolean;
}

export function wordStartError(input: WordingInput): Worded | null {
  if (input.refusal) return input.refusal;
  if (input.sessionError === null) return null;
  if (!input.hosted) {
    if (input.microphoneFailure) return { key: "capture.start.micMac" };
    const key = VENDOR_TEXTS[input.sessionError];
    return key ? { key } : { text: input.sessionError };
  }
  const failure = input.lastFailure;
  if (failure === "watchdog") return { key: "capture.start.timedOut" };
  if (failure === null) return input.serverErrorBeforeLive && !input.wentLive ? { key: "capture.start.failed" } : null;
  if (failure.kind === "http") {
    if (failure.status === 409) return { key: failure.unended ? "capture.start.alreadyRunningUnended" : "capture.start.alreadyRunning" };
    if (failure.status === 401) return { text: "This computer is no longer connected to the Zemly account." };
    return { key: "capture.start.failed" };
  }
  if (failure.kind === "socket_closed") return { key: "capture.start.audioRefused" };
  return MICROPHONE_FAILURES.includes(failure.kind) ? { key: "capture.start.micMac" } : { key: "capture.start.failed" };
}
