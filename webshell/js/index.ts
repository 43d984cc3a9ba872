// The pages' side of the desktop shell: commands, events and IPC channels.
// Plain browser APIs only, so any bundler (or none) can take it.

// The bridge lives on the page's own origin: zemly://localhost inside the application, a loopback
// test server in a browser. Built from protocol and host, since a custom scheme's origin may read
// "null".
const ORIGIN = `${location.protocol}//${location.host}`;

// --- Commands -----------------------------------------------------------------------------------

/** JSON arguments (an object whose keys are the argument names), or a raw byte body. */
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  /** Extra request headers, e.g. { leg: "you" } for a raw audio body. */
  headers?: Record<string, string>;
}

/**
 * Calls a native command and resolves with its answer: the JSON value, or a Uint8Array for a
 * command that answers bytes. Rejects with the command's error value (usually a sentence, or an
 * object), as sent.
 */
export async function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const raw = args instanceof Uint8Array || args instanceof ArrayBuffer;
  const headers: Record<string, string> = {
    "content-type": raw ? "application/octet-stream" : "application/json",
    ...options?.headers,
  };
  const response = await fetch(`${ORIGIN}/__ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers,
    body: raw ? (args as BodyInit) : JSON.stringify(args ?? {}),
  });
  if (response.headers.get("x-zemly-body") === "bytes") {
    return new Uint8Array(await response.arrayBuffer()) as T;
  }
  const value: unknown = await response.json();
  if (!response.ok) {
    throw value;
  }
  return value as T;
}

// --- Events -------------------------------------------------------------------------------------

export interface EventMessage<T> {
  /** The event's name, e.g. "panel:ready". */
  event: string;
  payload: T;
}

export type EventCallback<T> = (message: EventMessage<T>) => void;
/** The payload's JSON text as UTF-8 bytes, as it was sent. */
export type JsonEventCallback = (json: Uint8Array) => void;
export type UnlistenFn = () => void;

const listeners = new Map<string, Set<EventCallback<unknown>>>();
const jsonListeners = new Map<string, Set<JsonEventCallback>>();

async function addListener<C>(map: Map<string, Set<C>>, event: string, callback: C): Promise<UnlistenFn> {
  let set = map.get(event);
  if (!set) {
    set = new Set();
    map.set(event, set);
  }
  set.add(callback);
  await mailbox();
  return () => {
    map.get(event)?.delete(callback);
  };
}

/**
 * Calls the handler for every event of that name that reaches this window (sent to all windows or
 * to this one). Resolves once the window receives events; the answer stops listening.
 */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  return addListener(listeners, event, handler as EventCallback<unknown>);
}

/**
 * Like listen, with the payload's JSON text unparsed: a page that reads a large payload itself
 * never holds it as a string.
 */
export async function listenJson(event: string, handler: JsonEventCallback): Promise<UnlistenFn> {
  return addListener(jsonListeners, event, handler);
}

/** Sends an event to every window and to the native side. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await send(event, payload, undefined);
}

/** Sends an event to one window (by its label) and to the native side. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await send(event, payload, target);
}

/**
 * Sends an event to one window with a payload already written as JSON text (UTF-8), as it is: a
 * large payload is then never turned into a string and serialised again on its way out.
 */
export async function emitJsonTo(target: string, event: string, json: Uint8Array): Promise<void> {
  await sendBody(event, json, target);
}

async function send(event: string, payload: unknown, target: string | undefined): Promise<void> {
  await sendBody(event, JSON.stringify(payload ?? null), target);
}

async function sendBody(event: string, body: string | Uint8Array, target: string | undefined): Promise<void> {
  const headers: Record<string, string> = {
    "content-type": "application/json",
    "x-zemly-event": encodeURIComponent(event),
  };
  if (target !== undefined) {
    headers["x-zemly-target"] = encodeURIComponent(target);
  }
  const response = await fetch(`${ORIGIN}/__bus/emit`, {
    method: "POST",
    headers,
    body: body as BodyInit,
  });
  if (!response.ok) {
    throw await response.json();
  }
}

// --- IPC channels -------------------------------------------------------------------------------

const channels = new Map<number, Channel>();
let lastChannelId = 0;

/**
 * Ordered binary pushes from the native side to this page. Pass the channel as a command argument;
 * each piece the native side sends arrives whole, in order, in onmessage.
 */
export class Channel {
  readonly id: number;
  onmessage: (data: Uint8Array) => void = () => {};

  constructor(onmessage?: (data: Uint8Array) => void) {
    this.id = ++lastChannelId;
    if (onmessage) {
      this.onmessage = onmessage;
    }
    channels.set(this.id, this);
    void mailbox();
  }

  /** Stops delivering pieces to this page. */
  close(): void {
    channels.delete(this.id);
  }

  /** A channel goes to the native side as its id. */
  toJSON(): number {
    return this.id;
  }
}

// --- The page's mailbox ---------------------------------------------------------------------------
// The native side queues events and channel pieces for this page; the page reads them with one
// request at a time, which the native side answers as soon as something is queued.

let opened: Promise<void> | undefined;

function mailbox(): Promise<void> {
  opened ??= fetch(`${ORIGIN}/__bus/open`, { method: "POST" }).then(() => {
    void read();
  });
  return opened;
}

async function read(): Promise<void> {
  for (;;) {
    let batch: ArrayBuffer;
    try {
      const response = await fetch(`${ORIGIN}/__bus/poll`, { method: "POST" });
      if (!response.ok) {
        console.error(`webshell: events cannot be read here (${response.status})`);
        return;
      }
      batch = await response.arrayBuffer();
    } catch {
      return; // the page is going away
    }
    deliver(new Uint8Array(batch));
  }
}

const EVENT_FRAME = 1;
const CHANNEL_FRAME = 2;
const decoder = new TextDecoder();

function deliver(bytes: Uint8Array): void {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  while (at < bytes.length) {
    const kind = view.getUint8(at);
    if (kind === EVENT_FRAME) {
      const nameLength = view.getUint32(at + 1, true);
      const name = decoder.decode(bytes.subarray(at + 5, at + 5 + nameLength));
      at += 5 + nameLength;
      const length = view.getUint32(at, true);
      const json = bytes.subarray(at + 4, at + 4 + length);
      at += 4 + length;
      dispatch(name, json);
    } else if (kind === CHANNEL_FRAME) {
      const id = view.getUint32(at + 1, true);
      const length = view.getUint32(at + 5, true);
      const piece = bytes.slice(at + 9, at + 9 + length);
      at += 9 + length;
      // A handler that throws must not end the delivery of everything after it.
      try {
        channels.get(id)?.onmessage(piece);
      } catch (error) {
        console.error(error);
      }
    } else {
      console.error(`webshell: unknown frame kind ${kind}`);
      return;
    }
  }
}

function dispatch(event: string, json: Uint8Array): void {
  for (const handler of [...(jsonListeners.get(event) ?? [])]) {
    try {
      handler(json);
    } catch (error) {
      console.error(error);
    }
  }
  const handlers = listeners.get(event);
  if (!handlers || handlers.size === 0) {
    return;
  }
  let payload: unknown;
  try {
    payload = JSON.parse(decoder.decode(json));
  } catch {
    console.error(`webshell: the payload of ${event} is not JSON`);
    return;
  }
  for (const handler of [...handlers]) {
    try {
      handler({ event, payload });
    } catch (error) {
      console.error(error);
    }
  }
}
