// The camera as a hook: one CameraController for the session's life, closed when pictures can no
// longer be taken, when the main window is hidden and when the session goes.
import { useEffect, useRef, useState, useSyncExternalStore, type RefCallback } from "react";
import type { TraceFn } from "../../../audio/mute";
import { usePlatform } from "../../../platform/context";
import { CameraController, platformCameraOps, type CameraOps, type CameraView } from "./camera";
import type { VisualEntry } from "./types";

export interface Camera extends CameraView {
  videoRef: RefCallback<HTMLVideoElement>;
  open(): void;
  shutter(): void;
  keep(): Promise<void>;
  retake(): void;
  cancel(): void;
  retry(): void;
  pickDevice(id: string): void;
}

export function useCamera(enabled: boolean, onKeep: (bytes: Uint8Array) => Promise<string | false>, visuals: readonly VisualEntry[], onTrace: TraceFn, ops?: CameraOps): Camera {
  const platform = usePlatform();
  const [camera] = useState(() => new CameraController(ops ?? platformCameraOps(platform)));
  camera.enabled = enabled;
  camera.onKeep = onKeep;
  camera.trace = onTrace;

  const wasEnabled = useRef(enabled);
  useEffect(() => {
    if (wasEnabled.current && !enabled) camera.cancel("disabled");
    wasEnabled.current = enabled;
  }, [camera, enabled]);
  useEffect(() => camera.noteVisuals(visuals), [camera, visuals]);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    platform
      .listen("main:hidden", () => camera.cancel("hidden"))
      .then((stop) => (gone ? stop() : (unlisten = stop)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
      camera.cancel("unmount");
    };
  }, [camera, platform]);

  const view = useSyncExternalStore(camera.subscribe, camera.get);
  return {
    ...view,
    videoRef: camera.setElement,
    open: camera.open,
    shutter: camera.shutter,
    keep: camera.keep,
    retake: camera.retake,
    cancel: () => camera.cancel("user"),
    retry: camera.retry,
    pickDevice: camera.pickDevice,
  };
}
