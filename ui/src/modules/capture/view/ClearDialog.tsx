// Asked before Clear throws away what the disk has not taken yet: the writers hold it only while
// the meeting stays in the window.
import * as Dialog from "@radix-ui/react-dialog";
import { useShell } from "../../../frame/services";
import { buttonDestructive, buttonOutline } from "../../../theme/buttons";

export function ClearDialog({ files, onKeep, onClear }: { files: readonly string[]; onKeep(): void; onClear(): void }) {
  const { t } = useShell();
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onKeep()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/30" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-50 flex w-[calc(100%-2rem)] max-w-md -translate-1/2 flex-col gap-3 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg"
        >
          <Dialog.Title className="text-lg font-semibold">{t("capture.setup.clearUnsavedTitle")}</Dialog.Title>
          <p className="text-sm">{t("capture.setup.clearUnsaved", { files: files.join(", ") })}</p>
          <div className="flex justify-end gap-2">
            <button type="button" autoFocus className={buttonOutline} onClick={onKeep}>
              {t("capture.setup.clearKeep")}
            </button>
            <button type="button" className={buttonDestructive} onClick={onClear}>
              {t("capture.setup.clearAnyway")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
