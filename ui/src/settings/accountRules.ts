// Which body the account section shows and what the sidebar's account entry says, by sign-in view.
import type { TextFn } from "../text/locale";
import type { LoginView } from "./loginModel";

export type AccountBody = "account" | "setup" | "noClient" | "signedOut" | "loading" | "signingIn" | "needsSignIn" | "signingOut" | "locked" | "signedIn";

const STATUS_BODIES: readonly string[] = ["signedOut", "loading", "signingIn", "needsSignIn", "signingOut", "locked"];

export function accountBody(view: LoginView): AccountBody {
  const state = view.setup?.state;
  if (state === "account") return "account";
  if (state === "none" || state === "invalid") return "setup";
  if (!view.configured || view.status === "unavailable") return "noClient";
  return STATUS_BODIES.includes(view.status) ? (view.status as AccountBody) : "signedIn";
}

/** A button that opens Settings at the account. */
export interface SidebarEntry {
  text: string;
  second?: string;
  title?: string;
  warning?: boolean;
  /** The entry names who is signed in. */
  person?: boolean;
}

/** `siteName` is the hosted account website's name (`siteLabel`). */
export function sidebarAccount(view: LoginView | null, siteName: string | null | undefined, t: TextFn): SidebarEntry | null {
  if (!view) return null;
  const state = view.setup?.state;
  if (state === "account") {
    return { text: siteName ? t("shell.sidebar.accountZemly", { host: siteName }) : t("shell.sidebar.accountZemlyPlain") };
  }
  if (state !== "ready") return { text: t("shell.sidebar.accountSetUp"), title: t("shell.sidebar.accountSetUpTitle") };
  const name = view.name || (view.email ?? "");
  const email = view.email ?? "";
  const who = (title: string): SidebarEntry => ({ text: name, second: email !== name ? email : undefined, title, person: true });
  const locked: SidebarEntry = { text: t("shell.sidebar.accountLocked"), title: t("shell.sidebar.accountLockedTitle"), warning: true };
  switch (view.status) {
    case "signedIn":
      return who(t("shell.sidebar.accountSignedInTitle", { name, email }));
    // Still signed in until the saved sign-in is gone: who it is stays in the entry.
    case "signingOut":
      return email ? who(t("shell.sidebar.accountSigningOutTitle", { name, email })) : locked;
    case "locked":
      return locked;
    case "signedOut":
      return { text: t("shell.sidebar.accountSignedOut"), title: t("shell.sidebar.accountSignedOutTitleDirect") };
    case "signingIn":
      // The sign-in page's address and Cancel are in the account section.
      return { text: t("shell.sidebar.accountSigningIn"), title: t("shell.sidebar.accountSigningInTitle") };
    case "needsSignIn":
      return { text: t("shell.sidebar.accountNeedsSignIn"), title: view.reason ?? undefined, warning: true };
    default:
      return null;
  }
}
