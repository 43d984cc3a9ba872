// The Settings dialog's account: where meetings go, the sign-in, the setup import and the hosted
// account's connection.
import { Check, Cloud, Mic } from "lucide-react";
import { useRef } from "react";
import { NotOpened, useOpening } from "../frame/NotOpened";
import { buttonGhost, buttonOutline, buttonPrimary } from "../theme/buttons";
import { accountBody } from "./accountRules";
import { connectErrorText, destinationText, ownCloudUrl, siteLabel, storageLine } from "./accountText";
import { connectingOf, type ConnectModel } from "./connectModel";
import type { LoginModel, LoginView } from "./loginModel";
import { SetupImport } from "./SetupImport";
import { useShellText } from "./shellText";
import { useFocusKept } from "./focusKept";
import { useStore } from "./store";
import { Waiting } from "./Waiting";

export function AccountSection({ view, login, connect }: { view: LoginView; login: LoginModel; connect: ConnectModel }) {
  const t = useShellText();
  const connectState = useStore(connect.state);
  const pageOpening = useOpening();
  const microsoft = view.provider === "microsoft";
  const destination = view.setup?.destination ?? null;
  const ready = view.setup?.state === "ready" ? destination : null;
  const importer = (variant: "button" | "link") => <SetupImport variant={variant} check={login.check} save={login.save} cancel={login.cancel} />;
  const muted = (text: string) => <p className="text-sm text-muted-foreground">{text}</p>;
  const body = accountBody(view);
  const signOutRow = (text: string, tone = "") => (
    <div className="flex items-center gap-3">
      <p className={`flex-1 text-sm ${tone}`}>{text}</p>
      <button type="button" className={buttonGhost} onClick={login.signOut}>
        {t("shell.settings.loginSignOut")}
      </button>
    </div>
  );
  const section = useRef<HTMLElement>(null);
  useFocusKept(section, body);

  let content;
  switch (body) {
    case "account": {
      const site = connectState.view?.site ?? null;
      content = (
        <>
          {destination && <p className="text-sm">{destinationText(destination, "destination", siteLabel(site, connectState.view?.siteName), t)}</p>}
          <ConnectBox connect={connect} />
          {site ? (
            <div role="group" aria-label={t("shell.settings.ownCloudTitle")} className="flex flex-col gap-2 rounded-md border border-border p-3">
              <p className="flex items-center gap-2 text-sm font-medium">
                <Cloud className="size-4" aria-hidden />
                {t("shell.settings.ownCloudTitle")}
              </p>
              {muted(t("shell.settings.ownCloudText", { product: "Zemly" }))}
              <button type="button" className={`${buttonOutline} self-start`} onClick={() => pageOpening.open(connect.openUrl(ownCloudUrl(site)))}>
                {t("shell.settings.ownCloudLink")}
              </button>
              <NotOpened target={pageOpening.notOpened} t={t} />
              {importer("link")}
            </div>
          ) : (
            importer("link")
          )}
        </>
      );
      break;
    }
    case "setup":
      content = (
        <>
          {muted(view.setup?.state === "invalid" && view.setup.reason ? view.setup.reason : t("shell.settings.loginSetupNone"))}
          {importer("button")}
        </>
      );
      break;
    case "noClient":
      content = muted(t("shell.settings.loginNoClient"));
      break;
    case "signedOut":
      content = (
        <>
          <div className="flex flex-wrap items-center gap-3">
            {ready && <p className="flex-1 text-sm">{destinationText(ready, "destination", null, t)}</p>}
            <button type="button" className={buttonOutline} onClick={login.signIn}>
              {t(microsoft ? "shell.settings.loginSignInMicrosoft" : "shell.settings.loginSignIn")}
            </button>
          </div>
          {storageLine(ready, t) && muted(storageLine(ready, t)!)}
          {importer("link")}
        </>
      );
      break;
    case "loading":
      content = muted(t("shell.settings.loginLoading"));
      break;
    case "signingIn":
      content = (
        <Waiting cancel={login.cancel} cancelText={t("shell.settings.loginCancel")} address={view.address}>
          {muted(t(microsoft ? "shell.settings.loginSigningInMicrosoft" : "shell.settings.loginSigningIn"))}
        </Waiting>
      );
      break;
    case "needsSignIn":
      content = (
        <>
          <p className="text-sm text-warning">{t("shell.settings.loginNeedsSignIn", { reason: view.reason ?? "" })}</p>
          <button type="button" className={`${buttonOutline} self-start`} onClick={login.signIn}>
            {t("shell.settings.loginSignInAgain")}
          </button>
          {importer("link")}
        </>
      );
      break;
    case "signingOut":
      content = muted(view.email ? t("shell.settings.loginSigningOut", { name: view.name || view.email, email: view.email }) : t("shell.settings.loginSigningOutUnknown"));
      break;
    case "locked":
      content = signOutRow(t("shell.settings.loginLocked"), "text-warning");
      break;
    case "signedIn":
      content = signOutRow(t("shell.settings.loginSignedIn", { name: view.name ?? "", email: view.email ?? "" }));
  }
  const readyLine = ready && body !== "signedOut" && body !== "account" && body !== "setup";
  return (
    <section ref={section} className="flex flex-col gap-2">
      <h3 className="font-semibold">{t("shell.settings.loginTitle")}</h3>
      {content}
      {readyLine && muted(destinationText(ready, "destination", null, t))}
      {readyLine && storageLine(ready, t) && muted(storageLine(ready, t)!)}
      {view.lastError && <p className="text-sm text-warning">{t("shell.settings.loginLastError", { error: view.lastError })}</p>}
    </section>
  );
}

function ConnectBox({ connect }: { connect: ConnectModel }) {
  const t = useShellText();
  const state = useStore(connect.state);
  const label = siteLabel(state.view?.site, state.view?.siteName);
  if (!state.view || !label) return null;
  const wordmark = t("shell.wordmark");
  const icon = (
    <span role="img" aria-label={wordmark} className="flex size-7 shrink-0 items-center justify-center rounded-md bg-primary text-primary-foreground">
      <Mic className="size-4" aria-hidden />
    </span>
  );
  let row;
  if (connectingOf(state)) {
    row = (
      <Waiting cancel={connect.cancel} cancelText={t("shell.settings.loginCancel")} address={state.address}>
        {icon}
        <p className="flex-1 text-sm text-muted-foreground">{t("shell.settings.zemlyConnecting", { site: label })}</p>
      </Waiting>
    );
  } else if (state.view.connected) {
    row = (
      <div className="flex items-center gap-3">
        {icon}
        <div className="flex-1">
          <p className="flex items-center gap-1 text-sm">
            <Check className="size-4" aria-hidden />
            {t("shell.settings.zemlyConnected")}
          </p>
          <p className="font-mono text-xs text-muted-foreground">{label}</p>
        </div>
        <button type="button" className={buttonGhost} disabled={state.pending !== null} onClick={() => void connect.disconnect()}>
          {t("shell.settings.zemlyDisconnect")}
        </button>
      </div>
    );
  } else {
    row = (
      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-3">
          {icon}
          <p className="text-sm text-muted-foreground">{t("shell.settings.zemlyNotConnected")}</p>
        </div>
        <button type="button" className={`${buttonPrimary} w-full py-2.5 text-base`} disabled={state.pending !== null} onClick={() => void connect.connect()}>
          {t("shell.settings.zemlyConnect")}
        </button>
      </div>
    );
  }
  const error = state.error ? connectErrorText(state.error, state.failed, t) : null;
  return (
    <div role="group" aria-label={wordmark} className="flex flex-col gap-2 rounded-md border border-primary/40 bg-primary/5 p-3">
      {row}
      {error && (
        <p role="alert" className="text-sm text-warning">
          {error.text}
          {error.command && (
            <>
              {" "}
              <code className="font-mono select-all">{error.command}</code>
            </>
          )}
        </p>
      )}
    </div>
  );
}
