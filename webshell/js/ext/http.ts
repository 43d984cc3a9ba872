// HTTP requests from the page through the native side, to the addresses the window may reach
// (https anywhere, plain http to localhost and 127.0.0.1 for the main window). Answers a standard
// Response.
import { invoke } from "../index";
import { invokeWithBytes } from "./args";

export interface FetchOptions {
  method?: string;
  headers?: Record<string, string> | [string, string][];
  body?: string | Uint8Array | ArrayBuffer;
  /** Milliseconds to wait for the connection (default 30,000). */
  connectTimeout?: number;
  /** Milliseconds for the whole exchange (default: no limit). */
  timeout?: number;
  signal?: AbortSignal;
}

interface Head {
  status: number;
  url: string;
  headers: [string, string][];
}

// Statuses whose Response may not carry a body.
const NULL_BODY = new Set([101, 103, 204, 205, 304]);

function bodyBytes(body: FetchOptions["body"]): Uint8Array {
  if (body === undefined) return new Uint8Array();
  if (typeof body === "string") return new TextEncoder().encode(body);
  return body instanceof Uint8Array ? body : new Uint8Array(body);
}

export async function fetch(url: string, options: FetchOptions = {}): Promise<Response> {
  const rid = crypto.randomUUID();
  const headers = Array.isArray(options.headers) ? options.headers : Object.entries(options.headers ?? {});
  const args = {
    rid,
    url,
    method: options.method ?? "GET",
    headers,
    connectTimeout: options.connectTimeout,
    timeout: options.timeout,
  };
  const signal = options.signal;
  signal?.throwIfAborted();
  const cancel = () => void invoke("http|fetch_cancel", { rid }).catch(() => undefined);
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    const head = await invokeWithBytes<Head>("http|fetch", args, bodyBytes(options.body));
    const body = await invoke<Uint8Array<ArrayBuffer>>("http|fetch_read_body", { rid });
    const response = new Response(NULL_BODY.has(head.status) ? null : body, {
      status: head.status,
      headers: head.headers,
    });
    Object.defineProperty(response, "url", { value: head.url });
    return response;
  } catch (error) {
    if (signal?.aborted) throw signal.reason;
    throw error;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}
