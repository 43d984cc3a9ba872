import * as Dialog from "@radix-ui/react-dialog";
import type { TextFn } from "../text/locale";
import { quitDialogText, type RunningModule } from "./quitText";

interface Props {
  open: boolean;
  ending: boolean;
  error?: string;
  running: RunningModule[];
  onCancel: () => void;
  onConfirm: () => void;
  t: TextFn;
}

export function QuitDialog({ open, ending, error, running, onCancel, onConfirm, t }: Props) {
  const single = ending || error !== undefined;
  const button = "rounded-md px-3 py-1.5 text-sm";
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay role="presentation" className="fixed inset-0 z-50 bg-black/30 backdrop-blur-sm" />
        <Dialog.Content aria-describedby={undefined} className="fixed top-1/2 left-1/2 z-50 flex w-[28rem] -translate-1/2 flex-col gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-lg font-semibold">{t("shell.quit.title")}</Dialog.Title>
          <p className="text-sm">{quitDialogText({ ending, error }, running, t)}</p>
          {ending && error === undefined && (
            <ul className="flex flex-col gap-1 font-mono text-xs text-muted-foreground">
              {running.map((m) => (
                <li key={m.id}>{m.label ? `${m.title} · ${m.label}` : m.title}</li>
              ))}
            </ul>
          )}
          <div className="flex justify-end gap-2">
            {single ? (
              <button type="button" autoFocus onClick={onCancel} className={`${button} border`}>
                {t("shell.quit.keepOpen")}
              </button>
            ) : (
              <>
                <button type="button" autoFocus onClick={onCancel} className={`${button} border`}>
                  {t("shell.quit.cancel")}
                </button>
                <button type="button" onClick={onConfirm} className={`${button} bg-destructive text-white`}>
                  {t("shell.quit.confirm")}
                </button>
              </>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
