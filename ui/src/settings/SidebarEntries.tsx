// The sidebar's foot: the account entry, calendar reminders and the update notice.
import { buttonGhost, buttonSmallOutline } from "../theme/buttons";
import { sidebarAccount } from "./accountRules";
import { siteLabel } from "./accountText";
import type { CalendarModel } from "./calendarModel";
import type { ConnectModel } from "./connectModel";
import type { LoginModel } from "./loginModel";
import { useShellText } from "./shellText";
import { useStore } from "./store";
import { canApply, updateStatusKey, type UpdateModel } from "./updateModel";

const entryButton = `${buttonGhost} h-auto w-full flex-col items-start text-left text-xs whitespace-normal text-muted-foreground`;

export function SidebarAccount({ login, connect, openSettings }: { login: LoginModel; connect: ConnectModel; openSettings: () => void }) {
  const t = useShellText();
  const view = useStore(login.view);
  const site = useStore(connect.state).view;
  const entry = sidebarAccount(view, siteLabel(site?.site, site?.siteName), t);
  if (!entry) return null;
  return (
    <button type="button" className={entryButton} title={entry.title} onClick={openSettings}>
      <span className={entry.second !== undefined || entry.person ? "w-full truncate text-foreground" : entry.warning ? "text-warning" : undefined}>{entry.text}</span>
      {entry.second && <span className="w-full truncate">{entry.second}</span>}
    </button>
  );
}

export function CalendarReminder({ calendar, openSettings }: { calendar: CalendarModel; openSettings: () => void }) {
  const t = useShellText();
  const view = useStore(calendar.view);
  return (
    <>
      {view?.providers
        .filter((p) => p.status === "needsReconnect")
        .map((p) => (
          <button key={p.provider} type="button" className={`${entryButton} text-warning`} onClick={openSettings}>
            {t("shell.calendar.needsReconnect", { provider: p.label })}
          </button>
        ))}
    </>
  );
}

export function UpdateNotice({ update, busy }: { update: UpdateModel; busy: boolean }) {
  const t = useShellText();
  const phase = useStore(update.phase);
  if (phase.kind === "none") return null;
  const status = updateStatusKey(phase, busy);
  return (
    <div className="flex flex-col items-start gap-1 px-2">
      <p className="text-xs text-muted-foreground" title={phase.notes ?? undefined}>
        {t(phase.kind === "failed" && phase.reason === "did_not_start" ? "shell.update.didNotStart" : "shell.update.available", { version: phase.version })}
      </p>
      {canApply(phase) && (
        <button type="button" className={buttonSmallOutline} disabled={busy} title={busy ? t("shell.update.busy") : undefined} onClick={() => void update.apply()}>
          {t("shell.update.action")}
        </button>
      )}
      {status && (
        <p role="status" className="text-[11px] text-muted-foreground">
          {t(status.key, { percent: status.percent, version: phase.version })}
        </p>
      )}
    </div>
  );
}
