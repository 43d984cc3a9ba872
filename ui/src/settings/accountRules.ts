// Which body the account section shows and what the sidebar's account entry says, by sign-in view.
import type { TextFn } from "../text/locale";
import { siteLabel } from "./accountText";
import type { LoginView } from "./loginModel";

export type AccountBody = "account" | "setup" | "noClient" | "signedOut" | "loading" | "signingIn" | "needsSignIn" | "signedIn";

export function accountBody(view: LoginView): AccountBody {
  const state = view.setup?.state;
  if (state === "account") return "account";
  if (state === "none" || state === "invalid") return "setup";
  if (!view.configured || view.status === "unavailable") return "noClient";
  if (view.status === "signedOut" || view.status === "loading" || view.status === "signingIn" || view.status === "needsSignIn") return view.status;
  return "signedIn";
}

export interface SidebarEntry {
  /** A button that opens Settings, or plain text. */
  kind: "button" | "text";
  text: string;
  second?: string;
  title?: string;
  warning?: boolean;
}

export function sidebarAccount(view: LoginView | null, site: string | null | undefined, t: TextFn): SidebarEntry | null {
  if (!view) return null;
  const state = view.setup?.state;
  if (state === "account") {
    const host = siteLabel(site);
    return { kind: "button", text: host ? t("shell.sidebar.accountZemly", { host }) : t("shell.sidebar.accountZemlyPlain") };
  }
  if (state !== "ready") return { kind: "button", text: t("shell.sidebar.accountSetUp"), title: t("shell.sidebar.accountSetUpTitle") };
  const name = view.name ?? "";
  const email = view.email ?? "";
  switch (view.status) {
    case "signedIn":
      return { kind: "button", text: name, second: email !== name ? email : undefined, title: t("shell.sidebar.accountSignedInTitle", { name, email }) };
    case "signedOut":
      return { kind: "button", text: t("shell.sidebar.accountSignedOut"), title: t("shell.sidebar.accountSignedOutTitleDirect") };
    case "signingIn":
      return { kind: "text", text: t("shell.sidebar.accountSigningIn") };
    case "needsSignIn":
      return { kind: "button", text: t("shell.sidebar.accountNeedsSignIn"), title: view.reason ?? undefined, warning: true };
    default:
      return null;
  }
}
