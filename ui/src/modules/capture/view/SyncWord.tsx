// The storage-sync word of the header and the last-meeting card.
import { useShell } from "../../../frame/services";
import { pendingWords, type PendingFile } from "../../../frame/meetingBus";
import type { SyncStatus } from "../storage/useStorageSync";

const WORDS: Partial<Record<SyncStatus, string>> = { syncing: "capture.footer.syncing", synced: "capture.footer.synced", partial: "capture.footer.syncPartial" };

export function SyncWord({ status, pending = [], hasFolder, onOpenSettings }: { status: SyncStatus; pending?: readonly PendingFile[]; hasFolder: boolean; onOpenSettings?: () => void }) {
  const { t } = useShell();
  if (status === "off") {
    const look = "rounded-md border border-amber-500 px-1.5 py-0.5 text-xs text-amber-700";
    return onOpenSettings ? (
      <button type="button" className={look} title={t("capture.footer.syncOffTitle")} aria-label={t("capture.footer.syncOffLabel")} onClick={onOpenSettings}>
        {t("capture.footer.syncOff")}
      </button>
    ) : (
      <span className={look} title={t("capture.footer.syncOffTitle")}>
        {t("capture.footer.syncOff")}
      </span>
    );
  }
  const word = WORDS[status];
  if (!word || !hasFolder) return null;
  const detail = status === "partial" ? pendingWords(pending, t) : "";
  return <span className="text-xs text-muted-foreground">{detail ? `${t(word)} — ${detail}` : t(word)}</span>;
}
