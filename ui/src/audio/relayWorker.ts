// The relay worker's logic: one audio-in WebSocket to the hosted account service, fed with 20 ms
// PCM frames from a side feed's port while the service says the session is ready.
// Frames are sent as they come or dropped, never buffered. The worker ends with its socket, or when
// the socket shows for too long that the service is not taking its sound.

export interface WorkerScope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
  close(): void;
}

/** The parts of a WebSocket the worker uses. */
export interface RelaySocket {
  readyState: number;
  /** Bytes sent and not yet handed to the network. */
  bufferedAmount: number;
  binaryType: BinaryType;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: ArrayBuffer): void;
  close(code?: number, reason?: string): void;
}

export type SocketFactory = (url: string, protocols: string[]) => RelaySocket;

const OPEN = 1;
/** What a socket that could not even be made, or was given up, reports: an abnormal close. */
const ABNORMAL = 1006;
/** A second of sound waiting in the socket: more means the network is not taking it as it comes. */
export const BACKLOG_BYTES = 48_000;
/** A backlog that has not fallen back for this long: the connection is dead, though it never said so. */
export const STALL_MS = 4_000;
/** The code a stalled socket is closed with (one of the codes an application may use). */
const STALLED = 4000;

export function serveRelay(scope: WorkerScope, openSocket: SocketFactory, now: () => number = () => performance.now()): void {
  let socket: RelaySocket | undefined;
  let port: MessagePort | undefined;
  let ready = false;
  let sentFirst = false;
  let opened = false;
  let closeAsked = false;
  /** When the socket last showed its sound taken: its backlog at most BACKLOG_BYTES. */
  let takenAt = 0;

  const closeUserStop = (current: RelaySocket) => {
    try {
      current.close(1000, "user stop");
    } catch {
      // the close that follows, if any, still ends the worker
    }
  };

  const finish = (code: number, reason: string, wasClean: boolean) => {
    scope.postMessage({ type: "close", code, reason, wasClean, wasOpened: opened });
    if (port) port.onmessage = null;
    port?.close();
    socket = undefined;
    port = undefined;
    ready = sentFirst = opened = false;
    scope.close();
  };

  const onFrame = (event: MessageEvent) => {
    const frame = event.data;
    if (!(frame instanceof ArrayBuffer) || !ready || !socket || socket.readyState !== OPEN) return;
    if (socket.bufferedAmount <= BACKLOG_BYTES) takenAt = now();
    else if (now() - takenAt >= STALL_MS) return giveUp(socket);
    if (!sentFirst) {
      sentFirst = true;
      scope.postMessage({ type: "first-audio", at: now() });
    }
    socket.send(frame);
  };

  // Its close handshake could not get through either: the worker reports the close itself and ends.
  const giveUp = (current: RelaySocket) => {
    current.onclose = null;
    try {
      current.close(STALLED, "stalled");
    } catch {
      // ending the worker drops the socket all the same
    }
    finish(ABNORMAL, "stalled", false);
  };

  const onServerText = (text: string) => {
    let message: { type?: unknown; state?: unknown; message?: unknown; reason?: unknown; seconds_remaining?: unknown };
    try {
      message = JSON.parse(text);
    } catch {
      console.warn("[relay-worker] unparseable diagnostic:", text);
      return;
    }
    if (typeof message !== "object" || message === null) return;
    switch (message.type) {
      case "session":
        if (message.state === "ready") ready = true;
        else if (message.state === "ending") ready = false;
        scope.postMessage({ type: "session", state: message.state });
        return;
      case "error":
        return scope.postMessage({ type: "server-error", message: message.message });
      case "warning":
        return scope.postMessage({ type: "server-warning", message: message.message });
      case "auto_end_warning":
        return scope.postMessage({ type: "auto-end-warning", reason: message.reason, secondsRemaining: message.seconds_remaining });
    }
  };

  const init = (wsUrl: string, key: string, pcmPort: MessagePort) => {
    port = pcmPort;
    port.onmessage = onFrame;
    let current: RelaySocket;
    try {
      current = openSocket(wsUrl, ["presenter", `presenter.${key}`]);
    } catch (error) {
      // A socket that cannot be made says so at once, so the session need not wait for its watchdog.
      console.warn("[relay-worker] socket could not be opened:", error);
      finish(ABNORMAL, "", false);
      return;
    }
    socket = current;
    current.binaryType = "arraybuffer";
    current.onopen = () => {
      opened = true;
      scope.postMessage({ type: "open" });
      // A close asked while connecting: the socket must not stay open holding the key.
      if (closeAsked) closeUserStop(current);
    };
    current.onmessage = (event) => {
      if (typeof event.data === "string") onServerText(event.data);
      else console.warn("[relay-worker] unexpected binary from server");
    };
    current.onerror = () => console.warn("[relay-worker] socket error (awaiting close)");
    current.onclose = (event) => finish(event.code, event.reason, event.wasClean);
  };

  scope.onmessage = (event: MessageEvent) => {
    const data = event.data as { type?: unknown; wsUrl?: unknown; customerToken?: unknown; pcmPort?: unknown } | null;
    if (typeof data !== "object" || data === null) return;
    if (data.type === "init" && !socket && typeof data.wsUrl === "string" && typeof data.customerToken === "string" && data.pcmPort instanceof MessagePort) {
      init(data.wsUrl, data.customerToken, data.pcmPort);
    } else if (data.type === "close") {
      closeAsked = true;
      if (socket?.readyState === OPEN) closeUserStop(socket);
    }
  };
}
