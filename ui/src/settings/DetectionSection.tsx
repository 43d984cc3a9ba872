import { buttonGhost } from "../theme/buttons";
import type { DetectSettingsModel, DetectView } from "./detectModel";
import { useShellText } from "./shellText";
import { SwitchRow } from "./SwitchRow";

export function DetectionSection({ view, model }: { view: DetectView; model: DetectSettingsModel }) {
  const t = useShellText();
  return (
    <section className="flex flex-col gap-2">
      <h3 className="font-semibold">{t("shell.settings.detectTitle")}</h3>
      {view.supported ? (
        <>
          <SwitchRow label={t("shell.settings.detectEnabled")} value={view.enabled} onChange={(enabled) => model.update({ enabled })} />
          <SwitchRow label={t("shell.settings.detectOtherApps")} value={view.askOtherApps} onChange={(askOtherApps) => model.update({ askOtherApps })} />
          {view.muted.length > 0 && (
            <>
              <p className="text-sm text-muted-foreground">{t("shell.settings.detectMuted")}</p>
              <ul className="flex flex-col">
                {view.muted.map((app) => (
                  <li key={app.key} className="flex items-center justify-between gap-3 text-sm">
                    {app.name}
                    <button type="button" className={buttonGhost} onClick={() => model.unmute(app.key)}>
                      {t("shell.settings.detectAskAgain")}
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </>
      ) : (
        <p className="text-sm text-muted-foreground">{t("shell.settings.detectUnsupported")}</p>
      )}
    </section>
  );
}
