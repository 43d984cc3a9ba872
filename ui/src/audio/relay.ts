// The page's side of the relay workers: starting one on a capture node, and the "them" leg's own
// driver, which reopens its socket on a schedule of its own and never ends the meeting.
import type { TraceFn } from "./mute";

export interface RelayWorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

export type RelayWorkerFactory = () => RelayWorkerLike;

export function createRelayWorker(): RelayWorkerLike {
  return new Worker(new URL("./relay-worker.ts", import.meta.url), { type: "module", name: "relay-worker" });
}

/** A message of the relay worker, as the page reads it. */
export interface RelayMessage {
  type: string;
  state?: unknown;
  message?: unknown;
  reason?: unknown;
  secondsRemaining?: unknown;
  code?: number;
  wasClean?: boolean;
  wasOpened?: boolean;
}

/** Called with whether a socket let go closed cleanly: then everything sent on it had reached the service. */
export type OnLetGo = (clean: boolean) => void;

export interface RunningRelayWorker {
  /** Detaches the handler and asks the worker to close its socket; it then ends by itself, telling `onClosed` how. */
  dispose(onClosed?: OnLetGo): void;
}

/** Starts a relay worker whose frames come from the capture node `node` (a side's feed). */
export function startRelayWorker(
  factory: RelayWorkerFactory,
  node: { port: { postMessage(message: unknown, transfer: Transferable[]): void } },
  wsUrl: string,
  customerToken: string,
  onMessage: (message: RelayMessage) => void,
): RunningRelayWorker {
  const channel = new MessageChannel();
  const worker = factory();
  worker.onmessage = (event) => {
    const data = event.data as RelayMessage | null;
    if (typeof data === "object" && data !== null && typeof data.type === "string") onMessage(data);
  };
  worker.postMessage({ type: "init", wsUrl, customerToken, pcmPort: channel.port1 }, [channel.port1]);
  node.port.postMessage({ type: "attach-pcm-port", pcmPort: channel.port2 }, [channel.port2]);
  return {
    dispose(onClosed) {
      worker.onmessage = onClosed
        ? (event) => {
            const data = event.data as RelayMessage | null;
            if (data?.type !== "close") return;
            worker.onmessage = null;
            onClosed(data.code === 1000 && data.wasClean === true);
          }
        : null;
      try {
        worker.postMessage({ type: "close" });
      } catch {
        // a worker that has ended has nothing to close
      }
    },
  };
}

export const THEM_RECONNECT_MS = 1_500;
export const THEM_RECONNECT_CAP_MS = 30_000;
/** The service's refusal of a socket on policy grounds (a revoked key): never asked again. */
export const POLICY_CLOSE = 1008;

/** Socket records are thinned: the first five, then every fiftieth. */
export const traced = (count: number) => count <= 5 || count % 50 === 0;

export interface ThemLegOptions {
  node: { port: { postMessage(message: unknown, transfer: Transferable[]): void } };
  wsUrl: string;
  customerToken: string;
  workerFactory: RelayWorkerFactory;
  onTrace: TraceFn;
  onStatus: (flowing: boolean) => void;
  /** The service refused this side (a policy close). */
  onRefused: () => void;
  /** Shared with the session, which resets it at each start. */
  respawnCounter: { total: number };
  reconnectDelayMs?: number;
}

export class ThemLegRelay {
  private worker: RunningRelayWorker | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private disposed = false;
  /** Closes since the last open. */
  private attempt = 0;
  private closesSinceAudio = 0;
  private policyClosed = false;

  constructor(private readonly options: ThemLegOptions) {}

  /** The service refused this side on policy grounds: it is not to be opened again in this meeting. */
  get refused(): boolean {
    return this.policyClosed;
  }

  connect(): void {
    if (this.disposed) return;
    const { workerFactory, node, wsUrl, customerToken } = this.options;
    this.worker = startRelayWorker(workerFactory, node, wsUrl, customerToken, (message) => this.onMessage(message));
  }

  dispose(onClosed?: OnLetGo): void {
    this.disposed = true;
    this.options.onStatus(false);
    clearTimeout(this.timer);
    this.worker?.dispose(onClosed);
    this.worker = undefined;
  }

  private onMessage(message: RelayMessage): void {
    if (this.disposed) return;
    const { onTrace, onStatus, respawnCounter } = this.options;
    const thinned = (type: string, data: Record<string, unknown>) => {
      if (traced(respawnCounter.total)) onTrace(type, data);
    };
    switch (message.type) {
      case "open":
        this.attempt = 0;
        return thinned("ws", { side: "them", at: "open" });
      case "first-audio":
        this.closesSinceAudio = 0;
        onStatus(true);
        return thinned("ws", { side: "them", at: "first_audio" });
      case "close": {
        this.worker = undefined;
        onStatus(false);
        const { code, wasClean, wasOpened } = message;
        if (code === POLICY_CLOSE) {
          this.policyClosed = true;
          onTrace("ws", { side: "them", at: "close", code, policy: true, wasClean, wasOpened });
          this.options.onRefused();
          return;
        }
        this.attempt += 1;
        respawnCounter.total += 1;
        this.closesSinceAudio += 1;
        const delayMs = Math.min((this.options.reconnectDelayMs ?? THEM_RECONNECT_MS) * 2 ** (this.closesSinceAudio - 1), THEM_RECONNECT_CAP_MS);
        thinned("ws", { side: "them", at: "close", code, wasClean, wasOpened });
        thinned("reconnect", { side: "them", attempt: this.attempt, delayMs });
        this.timer = setTimeout(() => this.connect(), delayMs);
      }
    }
  }
}
