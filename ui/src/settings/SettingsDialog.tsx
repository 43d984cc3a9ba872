// The one settings screen: every change applies at once; Done, Escape or a click beside the panel
// closes it. A modal dialog like the others: it takes the focus, keeps Tab inside, and opened over
// another dialog it is drawn above it and Escape closes it alone.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";
import { NotOpened, useOpening } from "../frame/NotOpened";
import type { GatewaySettings, ModuleDescriptor } from "../frame/types";
import { ModuleServices } from "../frame/moduleServices";
import { usePlatform } from "../platform/context";
import { buttonOutline, buttonPrimary } from "../theme/buttons";
import { AccountSection } from "./AccountSection";
import { CalendarSection } from "./CalendarSection";
import { DetectionSection } from "./DetectionSection";
import { meetingsFolderText, openMeetingsFolder } from "./meetingsFolder";
import type { ShellModels } from "./models";
import { useShellText } from "./shellText";
import { useStore } from "./store";

interface Props {
  models: ShellModels;
  settings: GatewaySettings;
  gatewayLocked: boolean;
  modules: ModuleDescriptor[];
  /** "account": the focus starts at the account, not in the first field. */
  at?: "top" | "account";
  onClose: () => void;
}

/** The longest token taken: far beyond any gateway's, and short enough for a request's header. */
export const MAX_TOKEN_CHARS = 16_384;

const field = "w-full rounded-md border border-input bg-background px-3 py-2 text-sm disabled:opacity-60";

export function SettingsDialog({ models, settings, gatewayLocked, modules, at = "top", onClose }: Props) {
  const t = useShellText();
  const platform = usePlatform();
  const login = useStore(models.login.view);
  const detect = useStore(models.detect.view);
  const calendar = useStore(models.calendar.view);
  const storage = modules.find((m) => m.storage?.meetings)?.storage;
  const [folder, setFolder] = useState<string | null>(null);
  // A token refused as too long: how many characters it had. The field keeps the token it had.
  const [tooLong, setTooLong] = useState<number | null>(null);
  const takeToken = (text: string) => {
    if (text.length > MAX_TOKEN_CHARS) return setTooLong(text.length);
    setTooLong(null);
    settings.setToken(text);
  };
  const folderOpening = useOpening();
  const account = useRef<HTMLDivElement>(null);
  // Opened from the account entry: the focus goes to the account's first control (the section
  // itself when it has none), and the section is scrolled into view.
  const focusAccount = (event: Event) => {
    const section = account.current;
    if (at !== "account" || !section) return;
    event.preventDefault();
    const target = section.querySelector<HTMLElement>("button:not([disabled]), a[href], input:not([disabled])") ?? section;
    target.focus();
    section.scrollIntoView?.({ block: "nearest" });
  };

  useEffect(() => {
    if (!storage?.root) return;
    let gone = false;
    void meetingsFolderText(platform, storage.root).then((text) => !gone && setFolder(text));
    return () => void (gone = true);
  }, [platform, storage?.root]);

  const hostedAccount = login?.direct === true && login.setup?.state === "account";
  const title = t("shell.settings.title");
  const rule = "border-t border-border pt-4";
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          onOpenAutoFocus={focusAccount}
          aria-labelledby="settings-title"
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100%-3rem)] w-[calc(100%-3rem)] max-w-xl -translate-1/2 flex-col gap-4 overflow-y-auto rounded-lg border border-border bg-background p-6 shadow-xl"
        >
          <div>
            <Dialog.Title id="settings-title" className="font-display text-2xl font-semibold">
              {title}
            </Dialog.Title>
            {!hostedAccount && <p className="text-sm text-muted-foreground">{t("shell.settings.intro")}</p>}
          </div>
          {!hostedAccount && (
            <div className="flex flex-col gap-2">
              <label htmlFor="settings-server" className="text-sm font-medium">
                {t("shell.settings.gateway")}
              </label>
              <input
                id="settings-server"
                className={`${field} font-mono`}
                placeholder={t("shell.settings.gatewayPlaceholder")}
                value={settings.serverUrl}
                disabled={gatewayLocked}
                onChange={(e) => !gatewayLocked && settings.setServerUrl(e.target.value)}
              />
              {gatewayLocked && <p className="text-sm text-warning">{t("shell.settings.gatewayLocked")}</p>}
              <label htmlFor="settings-token" className="text-sm font-medium">
                {t("shell.settings.token")}
              </label>
              <input
                id="settings-token"
                type="password"
                className={field}
                placeholder={t("shell.settings.tokenPlaceholder")}
                value={settings.token}
                aria-describedby={tooLong !== null ? "settings-token-refused" : undefined}
                onChange={(e) => takeToken(e.target.value)}
                // Checked before the field takes it: a web view cuts long pastes silently.
                onPaste={(e) => {
                  const pasted = e.clipboardData.getData("text");
                  if (pasted.length <= MAX_TOKEN_CHARS) return;
                  e.preventDefault();
                  setTooLong(pasted.length);
                }}
              />
              {tooLong !== null && (
                <p id="settings-token-refused" role="alert" className="text-sm text-warning">
                  {t("shell.settings.tokenTooLong", { count: tooLong.toLocaleString("en"), limit: MAX_TOKEN_CHARS.toLocaleString("en") })}
                </p>
              )}
            </div>
          )}
          {detect && (
            <div className={rule}>
              <DetectionSection view={detect} model={models.detect} />
            </div>
          )}
          {login && (
            <div ref={account} tabIndex={-1} className={`${rule} outline-none`}>
              <AccountSection view={login} login={models.login} connect={models.connect} />
            </div>
          )}
          {folder !== null && storage?.meetings && (
            <div className={`${rule} flex flex-wrap items-center gap-3`}>
              <p className="min-w-0 flex-1 text-sm break-words">{t("shell.settings.meetingsFolder", { path: folder })}</p>
              <button type="button" className={buttonOutline} onClick={() => folderOpening.open(openMeetingsFolder(platform, storage.meetings!))}>
                {t("shell.settings.openFolder")}
              </button>
              <div className="basis-full">
                <NotOpened target={folderOpening.notOpened} t={t} />
              </div>
            </div>
          )}
          {modules
            .flatMap((m) => (m.settings ? [{ id: m.id, Section: m.settings.Section }] : []))
            .map(({ id, Section }) => (
              <div key={id} className={rule}>
                <ModuleServices id={id}>
                  <Section />
                </ModuleServices>
              </div>
            ))}
          {calendar && (
            <div className={rule}>
              <CalendarSection view={calendar} model={models.calendar} />
            </div>
          )}
          <button type="button" className={`${buttonPrimary} self-end`} onClick={onClose}>
            {t("shell.settings.done")}
          </button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
