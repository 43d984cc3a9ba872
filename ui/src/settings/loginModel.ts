// The sign-in view of the native side and the sign-in and setup commands, for the whole run.
import { errorText } from "../frame/errorText";
import type { Platform } from "../platform/platform";
import { listenThenAsk, Store, type Report } from "./store";

export interface Destination {
  vendor: "azure" | "google" | "zemly";
  host?: string | null;
  region?: string | null;
  project?: string | null;
  domain?: string | null;
  tenantId?: string | null;
  storage?: { account: string; container: string } | null;
}

export interface SetupJson {
  state: "none" | "invalid" | "ready" | "account";
  reason?: string | null;
  destination?: Destination | null;
}

export interface LoginView {
  /** "signingOut": the saved sign-in is being removed, who it is stays set until it is gone;
   * "locked": the keyring stayed locked at start, so a saved sign-in could not be read. */
  status: "unavailable" | "signedOut" | "loading" | "signingIn" | "signedIn" | "needsSignIn" | "signingOut" | "locked";
  configured: boolean;
  name?: string | null;
  email?: string | null;
  reason?: string | null;
  lastError?: string | null;
  /** The sign-in page to open by hand while no program could open the browser. */
  address?: string | null;
  provider?: "google" | "microsoft" | null;
  direct?: boolean;
  setup?: SetupJson | null;
}

export interface SetupFile {
  name: string;
  text: string;
}

export interface Preview {
  destination: Destination;
  site: string | null;
  /** The website's registrable domain, from the public suffix list. */
  siteName?: string | null;
}

export const asLoginView = (payload: unknown): LoginView | null =>
  typeof payload === "object" && payload !== null && typeof (payload as LoginView).status === "string" ? (payload as LoginView) : null;

export class LoginModel {
  readonly view = new Store<LoginView | null>(null);
  stop: () => void = () => {};

  constructor(
    private readonly platform: Pick<Platform, "invoke" | "listen">,
    private readonly report: Report,
  ) {}

  start(): void {
    this.stop = listenThenAsk(this.platform, {
      event: "login:status",
      get: () => this.platform.invoke("login_status_get"),
      take: (payload) => this.view.set(asLoginView(payload)),
      onGetFailed: (error) => this.report("login_failed", { command: "login_status_get", error: errorText(error) }),
    });
  }

  signIn = () => this.run("login_sign_in");
  cancel = () => this.run("login_cancel");
  signOut = () => this.run("login_sign_out");

  check = (files: SetupFile[]): Promise<Preview> => this.platform.invoke("setup_check", { files });
  save = (files: SetupFile[]): Promise<void> => this.platform.invoke("setup_save", { files });

  private run(command: "login_sign_in" | "login_cancel" | "login_sign_out"): void {
    this.platform.invoke(command).catch((error: unknown) => this.report("login_failed", { command, error: errorText(error) }));
  }
}
