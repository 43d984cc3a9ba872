// Shown before the hosted service ends a meeting on its own: the reason, the time left counting
// down each second (a new value from the service restarts it), Keep going and Dismiss.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { useShell } from "../../../frame/services";
import { buttonGhost, buttonPrimary } from "../../../theme/buttons";

/** ‘2:05’; minutes are not capped, negative or fractional input counts as its whole part. */
export function formatCountdown(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

const REASONS: Record<string, string> = { idle: "capture.countdown.reasonIdle", max_duration: "capture.countdown.reasonMaxDuration" };

export function CountdownDialog({ reason, secondsRemaining, onContinue, onDismiss }: { reason: string; secondsRemaining: number; onContinue(): void; onDismiss(): void }) {
  const { t } = useShell();
  const [left, setLeft] = useState(secondsRemaining);
  useEffect(() => {
    setLeft(secondsRemaining);
    const timer = setInterval(() => setLeft((s) => Math.max(0, Math.floor(s) - 1)), 1_000);
    return () => clearInterval(timer);
  }, [secondsRemaining]);
  const reasonKey = REASONS[reason];
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onDismiss()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/30" />
        <Dialog.Content aria-describedby={undefined} className="fixed top-1/2 left-1/2 z-50 flex w-[calc(100%-2rem)] max-w-md -translate-1/2 flex-col gap-3 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-lg font-semibold">{t("capture.countdown.title")}</Dialog.Title>
          <p className="min-h-5 text-sm text-muted-foreground">{reasonKey ? t(reasonKey) : ""}</p>
          <p className="font-mono text-5xl tabular-nums" data-testid="countdown">
            {formatCountdown(left)}
          </p>
          <p className="text-sm">{t("capture.countdown.hint")}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className={buttonGhost} onClick={onDismiss}>
              {t("capture.countdown.dismiss")}
            </button>
            <button type="button" className={buttonPrimary} onClick={onContinue}>
              {t("capture.countdown.keepGoing")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
