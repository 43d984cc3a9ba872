// The hosted-account side as the meeting start uses it: the relay session over the window's
// account binding, whose event and caption access follow the session's; and what the live view
// says of its connections.
import { useSyncExternalStore } from "react";
import type { TraceFn } from "../../../audio/mute";
import { useShell } from "../../../frame/services";
import type { Platform } from "../../../platform/platform";
import type { TextKey } from "../../../text/table";
import { QUIET_MS, type StreamHealth } from "../captions/hostedStream";
import type { CaptionBinding } from "../captions/source";
import type { SessionView } from "../meetingSession";
import type { HostedAccount } from "../start/meetingStart";
import { accountBinding, captionStreamUrl, type AccountBindingStore } from "./binding";
import { RelaySession, type RelayDeps } from "./session";

export interface HostedOptions {
  platform: Platform;
  binding?: AccountBindingStore;
  /** Runs with each new binding: the image descriptions' pause is cleared then. */
  onBind?: () => void;
  createWorker?: RelayDeps["createWorker"];
  openAudio?: RelayDeps["openAudio"];
}

export function hostedAccount({ platform, binding = accountBinding, onBind, createWorker, openAudio }: HostedOptions): (trace: TraceFn) => HostedAccount {
  return (trace) => {
    const session = new RelaySession({ platform, trace, createWorker, openAudio });
    // A value the session dropped at its stop stays in the binding, so the captions can still be followed.
    session.subscribe(() => {
      const { eventId, access } = session.view();
      binding.setBindingEvent(eventId, access);
    });
    let stream = binding.getAccountBinding().stream;
    // When the stream last carried something before it stopped: a silent one went quiet QUIET_MS before it was found so.
    let lastReached: number | undefined;
    binding.subscribeAccountBinding((next) => {
      if (stream === "open" && next.stream !== "open") lastReached = platform.clock.now() - (next.stream === "late" ? QUIET_MS : 0);
      if (pathCameBack(stream, next.stream)) session.reopenSockets(lastReached);
      if (next.stream === "refused" && stream !== "refused") session.noteAccountRefused();
      stream = next.stream;
    });
    return {
      session,
      reset: () => binding.resetAccountBinding(),
      bind(account) {
        binding.bindAccount(account);
        onBind?.();
      },
    };
  };
}

/**
 * Whether the caption stream, open again after it went silent or could not be reached, says that the
 * path to the service was down: the audio sockets, which hear nothing back from it, may have died
 * with it without a word, however long the stream took to come back.
 */
export const pathCameBack = (before: StreamHealth | null, after: StreamHealth | null) => after === "open" && (before === "late" || before === "paused");

/** The binding as the caption source follows it. */
export function useCaptionBinding(binding: AccountBindingStore = accountBinding): CaptionBinding {
  const mode = useSyncExternalStore(binding.subscribeAccountBinding, () => binding.getAccountBinding().mode);
  const streamUrl = useSyncExternalStore(binding.subscribeAccountBinding, () => captionStreamUrl(binding.getAccountBinding()));
  return { mode, streamUrl, noteCaptionId: binding.noteCaptionId, noteStreamHealth: binding.noteStreamHealth };
}

/** What the live view says of a hosted meeting's connections while it runs, and who ended it. */
export function hostedNotice(view: Pick<SessionView, "state" | "serviceEnded" | "accountRefused">, stream: StreamHealth | null): TextKey | null {
  if (view.serviceEnded) return "capture.hosted.serviceEnded";
  if (view.accountRefused) return "capture.hosted.refused";
  if (view.state !== "live" && view.state !== "reconnecting") return null;
  if (view.state === "reconnecting" || stream === "paused") return "capture.hosted.paused";
  return stream === "late" ? "capture.hosted.late" : null;
}

/** The hosted meeting's notice, in words; null for a company-AI meeting. */
export function useHostedWarning(view: SessionView, hosted: boolean, binding: AccountBindingStore = accountBinding): string | null {
  const { t } = useShell();
  const stream = useSyncExternalStore(binding.subscribeAccountBinding, () => binding.getAccountBinding().stream);
  const key = hosted ? hostedNotice(view, stream) : null;
  return key && t(key);
}
