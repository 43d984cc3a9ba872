import { buttonGhost, buttonOutline } from "../theme/buttons";
import type { CalendarModel, CalendarView, ProviderView } from "./calendarModel";
import { useShellText } from "./shellText";
import { SwitchRow } from "./SwitchRow";

function ProviderRow({ provider, model }: { provider: ProviderView; model: CalendarModel }) {
  const t = useShellText();
  const values = { provider: provider.label };
  let row;
  if (!provider.configured || provider.status === "unavailable") {
    row = <p className="text-sm text-muted-foreground">{t("shell.settings.calendarNoClient")}</p>;
  } else if (provider.status === "disconnected") {
    row = (
      <button type="button" className={`${buttonOutline} self-start`} onClick={() => model.connect(provider.provider)}>
        {t("shell.settings.calendarConnect", values)}
      </button>
    );
  } else if (provider.status === "connecting") {
    row = (
      <div className="flex items-center gap-3">
        <p className="text-sm text-muted-foreground">{t("shell.settings.calendarConnecting", values)}</p>
        <button type="button" className={buttonGhost} onClick={() => model.cancel(provider.provider)}>
          {t("shell.settings.calendarCancel")}
        </button>
      </div>
    );
  } else if (provider.status === "needsReconnect") {
    row = (
      <>
        <p className="text-sm text-warning">{t("shell.settings.calendarNeedsReconnect", { reason: provider.reason ?? "" })}</p>
        <button type="button" className={`${buttonOutline} self-start`} onClick={() => model.connect(provider.provider)}>
          {t("shell.settings.calendarReconnect")}
        </button>
      </>
    );
  } else {
    row = (
      <div className="flex items-center gap-3">
        <p className="flex-1 text-sm">{t("shell.settings.calendarConnected", { account: provider.account ?? "" })}</p>
        <button type="button" className={buttonGhost} onClick={() => model.disconnect(provider.provider)}>
          {t("shell.settings.calendarDisconnect")}
        </button>
      </div>
    );
  }
  const showError = provider.lastError && (provider.status === "connected" || provider.status === "disconnected");
  return (
    <div className="flex flex-col gap-1.5">
      <p className="text-sm font-medium">{provider.label}</p>
      {row}
      {showError && <p className="text-sm text-warning">{t("shell.settings.calendarLastError")}</p>}
    </div>
  );
}

export function CalendarSection({ view, model }: { view: CalendarView; model: CalendarModel }) {
  const t = useShellText();
  return (
    <section className="flex flex-col gap-2">
      <h3 className="font-semibold">{t("shell.settings.calendarTitle")}</h3>
      {view.providers.map((provider) => (
        <ProviderRow key={provider.provider} provider={provider} model={model} />
      ))}
      {view.providers.some((p) => p.status === "connected") && (
        <>
          <SwitchRow label={t("shell.settings.calendarPrompt")} value={view.promptEnabled} onChange={(promptEnabled) => model.update({ promptEnabled })} />
          <SwitchRow label={t("shell.settings.calendarAttendees")} value={view.attachAttendees} onChange={(attachAttendees) => model.update({ attachAttendees })} />
        </>
      )}
    </section>
  );
}
