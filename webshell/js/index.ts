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

// Large payloads: WebKitGTK carries a scheme request's body and answer in small pieces, seconds for
// tens of megabytes, so the shell's web-process extension carries them as in-memory files instead
// (in a browser, or without the extension, everything goes through the bridge's requests). Up:
// __zemlyEmitLarge, which the extension defines. Down: the mailbox answers an apart frame in the
// event's place, and the extension hands the payload to __zemlyApart under the frame's ticket.
const APART_FROM = 1024 * 1024; // as the native side's kApartFrom

type EmitLarge = (event: string, target: string | null, bytes: Uint8Array, done: (error: unknown) => void) => void;

function emitLarge(): EmitLarge | undefined {
  return (globalThis as { __zemlyEmitLarge?: EmitLarge }).__zemlyEmitLarge;
}

const encoder = new TextEncoder();

// The two paths do not keep order between them, so events leave in the order they were sent: a
// large one once the sends before it are done, and the sends after it once it is done.
let lastLarge: Promise<unknown> = Promise.resolve();
const smallInFlight = new Set<Promise<unknown>>();

function sendBody(event: string, body: string | Uint8Array, target: string | undefined): Promise<void> {
  const large = body.length >= APART_FROM ? emitLarge() : undefined;
  if (large) {
    const sent = Promise.allSettled([lastLarge, ...smallInFlight]).then(() => postLarge(large, event, body, target));
    lastLarge = sent.catch(() => {});
    return sent;
  }
  const sent = lastLarge.then(() => postSmall(event, body, target));
  smallInFlight.add(sent);
  void sent.catch(() => {}).finally(() => smallInFlight.delete(sent));
  return sent;
}

function postLarge(large: EmitLarge, event: string, body: string | Uint8Array, target: string | undefined): Promise<void> {
  const bytes = typeof body === "string" ? encoder.encode(body) : body;
  return new Promise((resolve, reject) => large(event, target ?? null, bytes, (error) => (error === null ? resolve() : reject(error))));
}

async function postSmall(event: string, body: string | Uint8Array, target: string | undefined): Promise<void> {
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
 * each piece the native side sends arrives whole, in order, in onmessage, as a view of the bytes
 * the page read with it (its buffer holds other pieces too: copy what must stand alone).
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
let page = 0; // this page's number, as the native side counts page loads (from 1)

function mailbox(): Promise<void> {
  // A page with the shell's extension can take payloads sent apart.
  const headers: Record<string, string> = emitLarge() ? { "x-zemly-apart": "1" } : {};
  opened ??= fetch(`${ORIGIN}/__bus/open`, { method: "POST", headers }).then(async (response) => {
    page = Number(await response.text());
    void read();
  });
  return opened;
}

// Payloads sent apart that came before their frame, and frames waiting for their payload, by ticket.
// (null: the extension could not read the payload.)
const apartPayloads = new Map<number, Uint8Array | null>();
const apartWaiting = new Map<number, (json: Uint8Array | null) => void>();

function takeApart(forPage: number, ticket: number, buffer: ArrayBuffer | null): void {
  if (forPage !== page) {
    return; // meant for the page before this one
  }
  const json = buffer && new Uint8Array(buffer);
  const waiting = apartWaiting.get(ticket);
  apartWaiting.delete(ticket);
  if (waiting) {
    waiting(json);
  } else {
    apartPayloads.set(ticket, json);
  }
}
(globalThis as { __zemlyApart?: typeof takeApart }).__zemlyApart = takeApart;

function apartPayload(ticket: number): Promise<Uint8Array | null> {
  const json = apartPayloads.get(ticket);
  apartPayloads.delete(ticket);
  return json !== undefined ? Promise.resolve(json) : new Promise((resolve) => apartWaiting.set(ticket, resolve));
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
    await deliver(new Uint8Array(batch));
  }
}

const EVENT_FRAME = 1;
const CHANNEL_FRAME = 2;
const APART_FRAME = 3;
const decoder = new TextDecoder();

async function deliver(bytes: Uint8Array): Promise<void> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  while (at < bytes.length) {
    const kind = view.getUint8(at);
    if (kind === EVENT_FRAME || kind === APART_FRAME) {
      const nameLength = view.getUint32(at + 1, true);
      const name = decoder.decode(bytes.subarray(at + 5, at + 5 + nameLength));
      at += 5 + nameLength;
      const value = view.getUint32(at, true);
      at += 4;
      if (kind === APART_FRAME) {
        // The frames after it wait for its payload, so that events keep their order.
        const json = await apartPayload(value);
        if (json) {
          dispatch(name, json);
        } else {
          console.error(`webshell: the payload of ${name} was lost on its way`);
        }
      } else {
        dispatch(name, bytes.subarray(at, at + value));
        at += value;
      }
    } else if (kind === CHANNEL_FRAME) {
      const id = view.getUint32(at + 1, true);
      const length = view.getUint32(at + 5, true);
      // A view, not a copy: a channel's pieces come tens of times a second.
      const piece = bytes.subarray(at + 9, at + 9 + length);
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
