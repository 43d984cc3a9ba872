import { useShell } from "../../frame/services";
import type { MeetingsState } from "./model";
import { failureReason, notIndexed } from "./notIndexed";

export function IndexFooter({ state, onRebuild }: { state: MeetingsState; onRebuild: () => void }) {
  const { t } = useShell();
  let line: string | undefined;
  if (state.progress) line = t("meetings.index.indexing", { done: state.progress.done, total: state.progress.total });
  else if (state.status) line = state.status.meetings === 1 ? t("meetings.index.countOne") : t("meetings.index.count", { n: state.status.meetings });
  const diskFull = !state.progress && state.status?.last_scan?.error === "disk_full";
  const failed = notIndexed(state.progress ? null : state.status?.last_scan);
  return (
    <footer className="sticky bottom-0 border-t border-border bg-background px-8 py-2 text-sm text-muted-foreground">
      <div className="flex items-center gap-1">
        {line !== undefined && <span role="status">{line}</span>}
        {diskFull && <span aria-hidden>·</span>}
        {diskFull && (
          <span role="alert" className="text-destructive">
            {t("meetings.index.diskFull")}
          </span>
        )}
        {line !== undefined && <span aria-hidden>·</span>}
        <button
          type="button"
          className="underline underline-offset-2 hover:text-foreground disabled:no-underline disabled:opacity-50"
          disabled={state.scanning || state.rebuilding || state.progress !== null}
          onClick={onRebuild}
        >
          {t("meetings.index.rebuild")}
        </button>
      </div>
      {failed.count > 0 && (
        <details className="mt-1">
          <summary className="cursor-pointer hover:text-foreground">
            {failed.count === 1 ? t("meetings.index.failedOne") : t("meetings.index.failed", { n: failed.count })}
          </summary>
          <ul className="mt-1 flex max-h-48 flex-col gap-0.5 overflow-y-auto break-words">
            {failed.listed.map((failure, i) => (
              <li key={i}>
                <span className="text-foreground">{failure.folder}</span>: {failureReason(failure, t)}
              </li>
            ))}
            {failed.count > failed.listed.length && <li>{t("meetings.index.failedMore", { n: failed.count - failed.listed.length })}</li>}
          </ul>
        </details>
      )}
    </footer>
  );
}
