// Picking the setup files, showing where they would send meetings, and saving them on Continue.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../frame/errorText";
import { useShellText } from "./shellText";
import { buttonGhost, buttonLink, buttonOutline, buttonPrimary } from "../theme/buttons";
import { destinationText, siteLabel, storageLine } from "./accountText";
import type { Preview, SetupFile } from "./loginModel";

/** 64 KiB and one byte more, so that the native side can tell a file that is too large. */
export const SETUP_READ_LIMIT = 65_537;

type Step = { kind: "idle" } | { kind: "checking" } | { kind: "confirm"; files: SetupFile[]; preview: Preview } | { kind: "saving" };

export function SetupImport(props: {
  variant: "button" | "link";
  check: (files: SetupFile[]) => Promise<Preview>;
  save: (files: SetupFile[]) => Promise<void>;
  /** Ends a save that waits for the keyring to be unlocked; the save then fails with the keyring's reason. */
  cancel: () => void;
}) {
  const t = useShellText();
  const input = useRef<HTMLInputElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const [step, setStep] = useState<Step>({ kind: "idle" });
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  useEffect(() => {
    if (step.kind === "confirm") cancel.current?.focus();
  }, [step.kind]);

  const picked = async (list: FileList | null) => {
    const chosen = [...(list ?? [])];
    if (input.current) input.current.value = "";
    if (chosen.length === 0) return;
    setError(null);
    setStep({ kind: "checking" });
    try {
      const files = await Promise.all(chosen.map(async (file) => ({ name: file.name, text: await file.slice(0, SETUP_READ_LIMIT).text() })));
      const preview = await props.check(files);
      if (alive.current) setStep({ kind: "confirm", files, preview });
    } catch (failure) {
      if (!alive.current) return;
      setStep({ kind: "idle" });
      setError(errorText(failure));
    }
  };

  const save = async (files: SetupFile[]) => {
    setError(null);
    setStep({ kind: "saving" });
    try {
      await props.save(files);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
    if (alive.current) setStep({ kind: "idle" });
  };

  let body;
  if (step.kind === "checking") {
    body = (
      <p role="status" aria-live="polite" className="text-sm text-muted-foreground">
        {t("shell.settings.loginSetupChecking")}
      </p>
    );
  } else if (step.kind === "saving") {
    body = (
      <div className="flex items-center gap-2">
        <p role="status" aria-live="polite" className="text-sm text-muted-foreground">
          {t("shell.settings.loginSetupSaving")}
        </p>
        <button type="button" className={buttonGhost} onClick={props.cancel}>
          {t("shell.settings.loginSetupCancel")}
        </button>
      </div>
    );
  } else if (step.kind === "confirm") {
    const { preview } = step;
    const site = siteLabel(preview.site, preview.siteName) ?? "";
    const text = preview.site ? t("shell.settings.loginSetupConfirmZemlySite", { host: site, site }) : destinationText(preview.destination, "confirm", null, t);
    const storage = storageLine(preview.destination, t);
    body = (
      <div className="flex flex-col gap-2">
        <p aria-live="polite" className="text-sm">
          {text}
        </p>
        {storage && <p className="text-sm text-muted-foreground">{storage}</p>}
        <div className="flex gap-2">
          <button type="button" className={buttonPrimary} onClick={() => void save(step.files)}>
            {t("shell.settings.loginSetupContinue")}
          </button>
          <button ref={cancel} type="button" className={buttonGhost} onClick={() => setStep({ kind: "idle" })}>
            {t("shell.settings.loginSetupCancel")}
          </button>
        </div>
      </div>
    );
  } else {
    body =
      props.variant === "link" ? (
        <button type="button" className={`${buttonLink} self-start text-muted-foreground`} onClick={() => input.current?.click()}>
          {t("shell.settings.loginSetupImportOther")}
        </button>
      ) : (
        <button type="button" className={`${buttonOutline} self-start`} onClick={() => input.current?.click()}>
          {t("shell.settings.loginSetupImport")}
        </button>
      );
  }
  return (
    <div className="flex flex-col gap-1.5">
      <input ref={input} type="file" multiple accept=".json,application/json" hidden data-testid="setup-files" onChange={(e) => void picked(e.target.files)} />
      {body}
      {error && (
        <p role="alert" aria-live="polite" className="text-sm text-warning">
          {error}
        </p>
      )}
    </div>
  );
}
