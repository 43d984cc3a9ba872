// The hosted-account side as the meeting start uses it: the relay session over the window's
// account binding, whose event and caption access follow the session's.
import { useSyncExternalStore } from "react";
import type { TraceFn } from "../../../audio/mute";
import type { Platform } from "../../../platform/platform";
import type { CaptionBinding } from "../captions/source";
import type { HostedAccount } from "../start/meetingStart";
import { accountBinding, captionStreamUrl, type AccountBindingStore } from "./binding";
import { RelaySession, type RelayDeps } from "./session";

export interface HostedOptions {
  platform: Platform;
  binding?: AccountBindingStore;
  /** Runs with each new binding: the image descriptions' pause is cleared then. */
  onBind?: () => void;
  createWorker?: RelayDeps["createWorker"];
}

export function hostedAccount({ platform, binding = accountBinding, onBind, createWorker }: HostedOptions): (trace: TraceFn) => HostedAccount {
  return (trace) => {
    const session = new RelaySession({ platform, trace, createWorker });
    // A value the session dropped at its stop stays in the binding, so the captions can still be followed.
    session.subscribe(() => {
      const { eventId, access } = session.view();
      binding.setBindingEvent(eventId, access);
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

/** The binding as the caption source follows it. */
export function useCaptionBinding(binding: AccountBindingStore = accountBinding): CaptionBinding {
  const mode = useSyncExternalStore(binding.subscribeAccountBinding, () => binding.getAccountBinding().mode);
  const streamUrl = useSyncExternalStore(binding.subscribeAccountBinding, () => captionStreamUrl(binding.getAccountBinding()));
  return { mode, streamUrl, noteCaptionId: binding.noteCaptionId };
}
