// The camera: the live image, the frozen frame to keep or retake, the device choice and the keys.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef } from "react";
import { useShell } from "../../../frame/services";
import { buttonGhost, buttonOutline, buttonPrimary } from "../../../theme/buttons";
import type { Camera } from "../visuals/useCamera";
import { cameraKey } from "./cameraKeys";

const NOTICES = { defaultCamera: "capture.camera.defaultCamera", grabFailed: "capture.camera.grabFailed", refused: "capture.visual.refused" } as const;

function KeyHint({ children }: { children: string }) {
  return (
    <kbd aria-hidden="true" className="ml-1 font-mono text-[10px] text-muted-foreground">
      {children}
    </kbd>
  );
}

export function CameraDialog({ camera }: { camera: Camera }) {
  const { t } = useShell();
  const { state } = camera;
  const live = useRef(camera);
  live.current = camera;
  const open = state.phase !== "closed";

  useEffect(() => {
    if (!open) return;
    const handle = (event: KeyboardEvent) => {
      const { action, prevent } = cameraKey(event.type as "keydown" | "keyup", event, live.current.state);
      if (prevent) event.preventDefault();
      if (action === "cancel") live.current.cancel();
      else if (action === "shutter") live.current.shutter();
      else if (action === "keep") void live.current.keep();
      else if (action === "retake") live.current.retake();
    };
    window.addEventListener("keydown", handle, true);
    window.addEventListener("keyup", handle, true);
    return () => {
      window.removeEventListener("keydown", handle, true);
      window.removeEventListener("keyup", handle, true);
    };
  }, [open]);

  if (!open) return null;
  const waiting = state.phase === "aiming" && Boolean(state.waitingFor);
  return (
    <Dialog.Root open>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/30" />
        <Dialog.Content
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          className="fixed top-1/2 left-1/2 z-50 flex w-[calc(100%-2rem)] max-w-xl -translate-1/2 flex-col gap-3 rounded-lg border bg-popover p-5 text-popover-foreground shadow-lg"
        >
          <Dialog.Title className="text-lg font-semibold">{t("capture.camera.title")}</Dialog.Title>
          <div className="relative aspect-video overflow-hidden rounded bg-black">
            <video ref={camera.videoRef} muted playsInline className={`size-full object-contain ${state.phase === "failed" ? "hidden" : ""}`} />
            {state.phase === "frozen" && camera.frozenUrl && <img src={camera.frozenUrl} alt="" className="absolute inset-0 size-full object-contain" />}
            {state.phase === "opening" && <p className="absolute inset-0 flex items-center justify-center text-sm text-white">{t("capture.camera.starting")}</p>}
            {state.phase === "failed" && <p className="absolute inset-0 flex items-center justify-center p-4 text-center text-sm text-amber-400">{t(`capture.camera.${state.failure}`)}</p>}
          </div>
          <label className="flex items-center gap-2 text-sm">
            {t("capture.camera.device")}
            <select
              value={camera.deviceId ?? ""}
              disabled={state.phase !== "aiming" || waiting}
              onChange={(e) => e.target.value && camera.pickDevice(e.target.value)}
              className="min-w-0 flex-1 rounded-md border bg-background px-2 py-1"
            >
              <option value="">{t("capture.camera.defaultDevice")}</option>
              {camera.devices.map((d) => (
                <option key={d.deviceId} value={d.deviceId}>
                  {d.label || d.deviceId}
                </option>
              ))}
            </select>
          </label>
          <p className="text-xs text-muted-foreground">{t("capture.camera.continuity")}</p>
          <p role="status" className="h-5 text-sm text-amber-700">
            {camera.notice ? t(NOTICES[camera.notice]) : ""}
          </p>
          <div className="flex justify-end gap-2">
            <button type="button" className={buttonGhost} aria-keyshortcuts="Escape" onClick={camera.cancel}>
              {t("capture.camera.done")}
              <KeyHint>{t("capture.camera.keyDone")}</KeyHint>
            </button>
            {state.phase === "aiming" && (
              <button type="button" className={buttonPrimary} aria-keyshortcuts="Space" disabled={waiting} onClick={camera.shutter}>
                {t(waiting ? "capture.camera.describing" : "capture.camera.shutter")}
                <KeyHint>{t("capture.camera.keySpace")}</KeyHint>
              </button>
            )}
            {state.phase === "frozen" && (
              <>
                <button type="button" className={buttonOutline} aria-keyshortcuts="R" onClick={camera.retake}>
                  {t("capture.camera.retake")}
                  <KeyHint>{t("capture.camera.keyRetake")}</KeyHint>
                </button>
                <button type="button" className={buttonPrimary} aria-keyshortcuts="Space" onClick={() => void camera.keep()}>
                  {t("capture.camera.keep")}
                  <KeyHint>{t("capture.camera.keySpace")}</KeyHint>
                </button>
              </>
            )}
            {state.phase === "failed" && (
              <button type="button" className={buttonOutline} onClick={camera.retry}>
                {t("capture.camera.tryAgain")}
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
