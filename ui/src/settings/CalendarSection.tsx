import type { TextFn } from "../text/locale";
import { buttonGhost, buttonOutline } from "../theme/buttons";
import type { CalendarModel, CalendarView, ProviderView } from "./calendarModel";
import { useShellText } from "./shellText";
import { SwitchRow } from "./SwitchRow";
import { Waiting } from "./Waiting";

/** The warning under a provider: a failed sync is tried again by itself; a failed connect (or
 * start-up read) says what happened and what the user can do. */
export function calendarErrorText(provider: ProviderView, t: TextFn): string | null {
  const error = provider.lastError;
  if (!error) return null;
  // Zemly's own sentence: the keyring kept the connection that a Disconnect was to remove.
  if (error.startsWith("The disconnect could not be completed")) return error;
  if (provider.status === "connected") return t("shell.settings.calendarLastError");
  if (provider.status !== "disconnected") return null;
  if (error === "keychain: the keyring is locked") return t("shell.settings.calendarKeyringLocked");
  return t("shell.settings.calendarConnectFailed", { error });
}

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
      <Waiting cancel={() => model.cancel(provider.provider)} cancelText={t("shell.settings.calendarCancel")} address={provider.address}>
        <p className="text-sm text-muted-foreground">{t("shell.settings.calendarConnecting", values)}</p>
      </Waiting>
    );
  } else if (provider.status === "disconnecting") {
    row = <p className="text-sm text-muted-foreground">{t("shell.settings.calendarDisconnecting")}</p>;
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
  const error = calendarErrorText(provider, t);
  return (
    <div className="flex flex-col gap-1.5">
      <p className="text-sm font-medium">{provider.label}</p>
      {row}
      {error && <p className="text-sm text-warning">{error}</p>}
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
