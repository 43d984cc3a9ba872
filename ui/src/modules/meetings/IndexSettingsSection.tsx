// The meetings module's part of Settings: indexing on or off, where the index is and how large,
// its folder and a rebuild.
import { useEffect, useRef, useState } from "react";
import { NotOpened, useOpening } from "../../frame/NotOpened";
import { useShell } from "../../frame/services";
import { SwitchRow } from "../../settings/SwitchRow";
import { buttonOutline } from "../../theme/buttons";
import { useMeetingsServices } from "./context";
import { formatIndexSize } from "./format";
import type { IndexClientError } from "./indexClient";
import type { IndexSettings } from "./types";

type Notice = { kind: "rebuilding" | "rebuildFailed" | "saveFailed" } | { kind: "deleteFailed"; file: string };

const validSettings = (answer: unknown): answer is IndexSettings => typeof (answer as IndexSettings | null)?.enabled === "boolean";

export function IndexSettingsSection() {
  const { t, locale } = useShell();
  const folderOpening = useOpening();
  const { client } = useMeetingsServices();
  const [settings, setSettings] = useState<IndexSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [rebuildAsked, setRebuildAsked] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    client.settings().then(
      (answer) => alive.current && validSettings(answer) && setSettings(answer),
      () => undefined, // no section until Settings opens again
    );
    return () => {
      alive.current = false;
    };
  }, [client]);

  if (!settings) return null;

  const switchTo = (enabled: boolean) => {
    setSaving(true);
    setNotice(null);
    client.setEnabled(enabled).then(
      (answer) => {
        if (!alive.current) return;
        if (validSettings(answer)) setSettings(answer);
        setSaving(false);
      },
      (error: IndexClientError) => {
        if (!alive.current) return;
        setSaving(false);
        if (error.message === "delete_failed") {
          setSettings((shown) => shown && { ...shown, enabled: false, bytes: null });
          setNotice({ kind: "deleteFailed", file: error.file ?? "" });
        } else {
          setNotice({ kind: "saveFailed" });
        }
      },
    );
  };

  const rebuild = () => {
    setRebuildAsked(true);
    setNotice(null);
    client.rebuild().then(
      () => alive.current && (setRebuildAsked(false), setNotice({ kind: "rebuilding" })),
      () => alive.current && (setRebuildAsked(false), setNotice({ kind: "rebuildFailed" })),
    );
  };

  const title = t("meetings.settings.title");
  return (
    <section role="group" aria-label={title} className="flex flex-col gap-2">
      <h3 className="font-semibold">{title}</h3>
      <SwitchRow label={t("meetings.settings.enabled")} value={settings.enabled} disabled={saving} onChange={switchTo} />
      <p className="text-sm text-muted-foreground">{t("meetings.settings.about")}</p>
      <p className="text-sm break-all">{t("meetings.settings.folder", { path: settings.folder })}</p>
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm">{t("meetings.settings.size", { size: settings.bytes === null ? "—" : formatIndexSize(settings.bytes, locale) })}</span>
        <span className="ml-auto flex gap-2">
          <button type="button" className={buttonOutline} onClick={() => folderOpening.open(client.openIndexFolder().then(() => null, () => settings.folder))}>
            {t("meetings.page.openFolder")}
          </button>
          <button type="button" className={buttonOutline} disabled={!settings.enabled || saving || rebuildAsked} onClick={rebuild}>
            {t("meetings.index.rebuild")}
          </button>
        </span>
      </div>
      <NotOpened target={folderOpening.notOpened} t={t} />
      {notice?.kind === "rebuilding" && <p role="status" className="text-sm">{t("meetings.settings.rebuilding")}</p>}
      {notice && notice.kind !== "rebuilding" && (
        <div role="alert" className="flex flex-col items-start gap-2 text-sm text-destructive">
          {notice.kind === "deleteFailed" ? t("meetings.settings.deleteFailed", { file: notice.file }) : t(`meetings.settings.${notice.kind}`)}
          {notice.kind === "deleteFailed" && (
            <button type="button" className={buttonOutline} disabled={saving} onClick={() => switchTo(false)}>
              {t("meetings.settings.tryAgain")}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
