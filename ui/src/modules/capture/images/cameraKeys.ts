// The camera dialog's keys, caught at window level: Escape always closes; Space and R act unless the
// focus is in a field or a modifier is held (on Linux the Command key of the design is Meta, Ctrl or
// Alt); held-down keys act once.
import type { CameraState } from "../visuals/camera";

export type CameraAction = "cancel" | "shutter" | "keep" | "retake";

export interface KeyLike {
  key: string;
  repeat: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}

const isTypingField = (target: EventTarget | null) => {
  const tag = (target as Element | null)?.tagName;
  return tag === "SELECT" || tag === "INPUT" || tag === "TEXTAREA";
};

/** What a key does, and whether its page default (a focused button's click) is stopped. */
export function cameraKey(type: "keydown" | "keyup", event: KeyLike, state: CameraState): { action?: CameraAction; prevent: boolean } {
  if (type === "keydown" && event.key === "Escape") return { action: "cancel", prevent: false };
  if (isTypingField(event.target) || event.metaKey || event.ctrlKey || event.altKey) return { prevent: false };
  const space = event.key === " ";
  if (type === "keyup") return { prevent: space };
  if (space) {
    if (event.repeat) return { prevent: true };
    if (state.phase === "aiming" && !state.waitingFor) return { action: "shutter", prevent: true };
    if (state.phase === "frozen") return { action: "keep", prevent: true };
    return { prevent: true };
  }
  if ((event.key === "r" || event.key === "R") && !event.repeat && state.phase === "frozen") return { action: "retake", prevent: false };
  return { prevent: false };
}
