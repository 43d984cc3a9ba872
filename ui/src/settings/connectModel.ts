// This computer's connection to a hosted account, while the setup selects one.
import { errorText } from "../frame/errorText";
import type { Platform } from "../platform/platform";
import type { LoginModel, LoginView } from "./loginModel";
import { Store, type Report } from "./store";

export interface ConnectView {
  site: string | null;
  /** The website's registrable domain, from the public suffix list. */
  siteName?: string | null;
  connected: boolean;
  connecting: boolean;
}

export interface ConnectState {
  view: ConnectView | null;
  pending: "connect" | "disconnect" | null;
  error: string | null;
  failed: "connect" | "disconnect" | null;
  /** The website's page to open by hand while a connect waits whose browser could not be opened. */
  address: string | null;
}

const isActive = (view: LoginView | null) => view?.direct === true && view.setup?.state === "account";

export class ConnectModel {
  readonly state = new Store<ConnectState>({ view: null, pending: null, error: null, failed: null, address: null });
  private stopFollowing?: () => void;
  private stopAddress?: () => void;

  constructor(
    private readonly platform: Pick<Platform, "invoke" | "listen" | "openUrl">,
    private readonly login: LoginModel,
    private readonly report: Report,
  ) {}

  start(): void {
    this.stopFollowing = this.login.view.subscribe(() => this.loginChanged());
    const listening = this.platform.listen<unknown>("zemly:connect-address", (address) => {
      if (this.state.get().pending === "connect" && typeof address === "string") this.patch({ address });
    });
    this.stopAddress = () => void listening.then((unlisten) => unlisten());
  }

  stop(): void {
    this.stopFollowing?.();
    this.stopAddress?.();
  }

  private patch(change: Partial<ConnectState>): void {
    this.state.set({ ...this.state.get(), ...change });
  }

  private loginChanged(): void {
    if (!isActive(this.login.view.get())) return this.patch({ view: null });
    this.platform.invoke<"zemly_connect_status_get", ConnectView>("zemly_connect_status_get").then(
      (view) => this.patch({ view }),
      (error: unknown) => {
        this.patch({ view: null });
        this.report("login_failed", { command: "zemly_connect_status_get", error: errorText(error) });
      },
    );
  }

  connect = () => this.operate("connect");
  disconnect = () => this.operate("disconnect");

  cancel = (): void => {
    this.platform.invoke("zemly_connect_cancel").catch((error: unknown) => this.report("login_failed", { command: "zemly_connect_cancel", error: errorText(error) }));
  };

  /** Null when the page opened, else its address for the user to open by hand. */
  openUrl = (url: string): Promise<string | null> =>
    this.platform.openUrl(url).then(
      () => null,
      (error: unknown) => {
        this.report("login_failed", { command: "open_url", error: errorText(error) });
        return url;
      },
    );

  private async operate(operation: "connect" | "disconnect"): Promise<void> {
    if (this.state.get().pending) return;
    this.patch({ error: null, failed: null, pending: operation });
    const command = operation === "connect" ? "zemly_connect" : "zemly_disconnect";
    try {
      const answer = await this.platform.invoke<typeof command, ConnectView>(command);
      const view = operation === "connect" ? answer : await this.platform.invoke<"zemly_connect_status_get", ConnectView>("zemly_connect_status_get");
      this.patch({ view });
    } catch (error) {
      this.patch({ error: errorText(error), failed: operation });
      this.report("login_failed", { command, error: errorText(error) });
    } finally {
      this.patch({ pending: null, address: null });
    }
  }
}

export const connectingOf = (state: ConnectState) => state.pending === "connect" || state.view?.connecting === true;
