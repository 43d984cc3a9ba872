// The account section's text rules: where the setup sends meetings, the hosted account's website
// label and own-cloud page, and the connect errors as the user reads them.
import type { TextFn } from "../text/locale";
import type { Destination } from "./loginModel";

/**
 * The name a website goes by: `name`, the registrable domain the native side takes from the public
 * suffix list ("acme.co.uk" for zemly.acme.co.uk); without it, the whole host of the address
 * `value`, without scheme, port or path (no rule of thumb cuts it: "co.uk" names no site).
 */
export function siteLabel(value: unknown, name?: unknown): string | null {
  if (typeof name === "string" && name.trim() !== "") return name.trim();
  if (typeof value !== "string") return null;
  let host = value.trim().replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, "");
  host = host.split(/[/?#]/)[0].replace(/:\d*$/, "").replace(/\.$/, "").toLowerCase();
  return host === "" ? null : host;
}

export function regionName(region: string | null | undefined): string {
  if (region === "swedencentral") return "Sweden Central";
  if (region === "eu") return "the EU";
  return region ?? "";
}

function directory(destination: Destination): string {
  const { domain, tenantId } = destination;
  if (domain && tenantId) return `${domain} (${tenantId})`;
  return domain || tenantId || "";
}

/** `siteName` is the hosted account website's name (`siteLabel`). */
export function destinationText(destination: Destination, form: "confirm" | "destination", siteName: string | null | undefined, t: TextFn): string {
  const confirm = form === "confirm";
  if (destination.vendor === "zemly") {
    if (confirm) return t("shell.settings.loginSetupConfirmZemly");
    return siteName ? t("shell.settings.loginSetupDestinationZemly", { host: siteName }) : t("shell.settings.loginSetupDestinationZemlyPlain");
  }
  const region = regionName(destination.region);
  if (destination.vendor === "azure") {
    const values = { host: destination.host ?? "", region, directory: directory(destination) };
    return t(confirm ? "shell.settings.loginSetupConfirmAzure" : "shell.settings.loginSetupDestinationAzure", values);
  }
  const values = { project: destination.project ?? "", region, domain: destination.domain ?? "" };
  return t(confirm ? "shell.settings.loginSetupConfirmGoogle" : "shell.settings.loginSetupDestinationGoogle", values);
}

export function storageLine(destination: Destination | null | undefined, t: TextFn): string | null {
  const storage = destination?.storage;
  return storage ? t("shell.settings.loginSetupStorage", { account: storage.account, container: storage.container }) : null;
}

/** The hosted account's page about running in the company's own cloud. */
export function ownCloudUrl(site: string): string {
  const bare = site.replace(/\/+$/, "");
  const scheme = /^localhost(:\d+)?$/.test(bare) ? "http://" : "https://";
  return `${scheme}${bare}/own-cloud`;
}

export const KNOWN_CONNECT_ERRORS: readonly string[] = [
  "Stop the meeting first, then connect",
  "Stop the meeting first, then disconnect",
  "Zemly is already connecting",
  "Cancel the connect first, then disconnect",
  "This setup has no Zemly account website. Import the setup file from your Zemly account",
  "No answer from the browser. Press Connect again",
  "The Zemly account website could not be reached. Press Connect again",
  "The Zemly account did not accept this computer. Press Connect again",
  "The Zemly account sent no key. Press Connect again",
  "The setup changed while connecting. Press Connect again",
];

/** The key could not be kept in the keyring: shown with the keyring's reason after it. */
const KEY_NOT_SAVED = "The key could not be saved on this computer";

export type RemoveAnswer = { kind: "none" } | { kind: "refused" | "other"; code: number; service: string };

/** The native side's answer when the account key could not be removed from the keyring. */
export function parseRemoveAnswer(text: string): RemoveAnswer | null {
  if (text === "keychain-remove:none") return { kind: "none" };
  const match = /^keychain-remove:(refused|other):(-?[0-9]{1,10}):([A-Za-z0-9._-]{1,200})$/.exec(text);
  return match ? { kind: match[1] as "refused" | "other", code: Number(match[2]), service: match[3] } : null;
}

/** The error line under the connect box: a sentence, and the command to run when there is one. */
export function connectErrorText(error: string, failed: "connect" | "disconnect" | null, t: TextFn): { text: string; command?: string } {
  const answer = parseRemoveAnswer(error);
  if (!answer) {
    if (KNOWN_CONNECT_ERRORS.includes(error) || error.startsWith(KEY_NOT_SAVED)) return { text: error };
    return { text: t(failed === "disconnect" ? "shell.settings.zemlyDisconnectFailed" : "shell.settings.zemlyConnectFailed") };
  }
  if (answer.kind === "none") return { text: t("shell.settings.zemlyRemoveNone") };
  return {
    text: t(answer.kind === "refused" ? "shell.settings.zemlyRemoveRefused" : "shell.settings.zemlyRemoveOther"),
    command: t("shell.settings.zemlyRemoveCommand", { service: answer.service }),
  };
}
