import * as Dialog from "@radix-ui/react-dialog";
import type { TextFn } from "../text/locale";
import { quitDialogText, type QuitStep, type RunningModule } from "./quitText";

interface Props {
  state: QuitStep;
  running: RunningModule[];
  /** The files not on disk yet, named while the dialog asks about them. */
  unsaved: readonly string[];
  waitSeconds: number;
  onCancel: () => void;
  /** End the running modules and quit. */
  onConfirm: () => void;
  /** Quit without the writes the disk has not taken. */
  onQuitAnyway: () => void;
  t: TextFn;
}

export function QuitDialog({ state, running, unsaved, waitSeconds, onCancel, onConfirm, onQuitAnyway, t }: Props) {
  const button = "rounded-md px-3 py-1.5 text-sm";
  const keepOpen = (
    <button type="button" autoFocus onClick={onCancel} className={`${button} border`}>
      {t("shell.quit.keepOpen")}
    </button>
  );
  let buttons = keepOpen;
  if (state.step === "asking") {
    buttons = (
      <>
        <button type="button" autoFocus onClick={onCancel} className={`${button} border`}>
          {t("shell.quit.cancel")}
        </button>
        <button type="button" onClick={onConfirm} className={`${button} bg-destructive text-white`}>
          {t("shell.quit.confirm")}
        </button>
      </>
    );
  } else if (state.step === "unsaved") {
    buttons = (
      <>
        {keepOpen}
        <button type="button" onClick={onQuitAnyway} className={`${button} bg-destructive text-white`}>
          {t("shell.quit.quitAnyway")}
        </button>
      </>
    );
  }
  return (
    <Dialog.Root open={state.step !== "closed"} onOpenChange={(next) => !next && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay role="presentation" className="fixed inset-0 z-50 bg-black/30 backdrop-blur-sm" />
        <Dialog.Content aria-describedby={undefined} className="fixed top-1/2 left-1/2 z-50 flex w-[28rem] -translate-1/2 flex-col gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-lg font-semibold">{t("shell.quit.title")}</Dialog.Title>
          <p className="text-sm">{quitDialogText(state, running, unsaved, waitSeconds, t)}</p>
          {state.step === "ending" && (
            <ul className="flex flex-col gap-1 font-mono text-xs text-muted-foreground">
              {running.map((m) => (
                <li key={m.id}>{m.label ? `${m.title} · ${m.label}` : m.title}</li>
              ))}
            </ul>
          )}
          <div className="flex justify-end gap-2">{buttons}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
