// The hosted account service's HTTP interface as the relay uses it: create, end and extend the live
// event, and the audio socket's address. Requests go through the shell's HTTP extension, each with
// the account key as a Bearer token.
import type { Leg } from "../../../audio/meetingSound";
import type { HttpOptions } from "../../../platform/platform";

export type Fetch = (url: string, options?: HttpOptions) => Promise<Response>;

export class RelayHttpError extends Error {
  override name = "RelayHttpError";
  constructor(readonly status: number) {
    super(`Event creation failed (${status})`);
  }
}

export interface CreatedEvent {
  id: string;
  dualCapture: boolean;
  access: string | null;
}

export interface CreateBody {
  name: string;
  sourceLang: string;
  targetLanguages: string[];
  pipeline: "meeting";
  sourceLanguages?: { you: string; them: string };
}

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** Whether the key and the access may travel to this server: https, or plain http to this computer only. */
export function secureServer(server: string): boolean {
  try {
    const url = new URL(server);
    return url.protocol === "https:" || (url.protocol === "http:" && LOOPBACK.has(url.hostname));
  } catch {
    return false;
  }
}

/** `path` on the server's origin: its own path, query and fragment are replaced. */
const onOrigin = (server: string, path: string) => new URL(path, new URL(server).origin).toString();
const bearer = (key: string) => ({ Authorization: `Bearer ${key}` });
const eventPath = (eventId: string) => `/api/events/${encodeURIComponent(eventId)}`;

export async function createRelayEvent(fetch: Fetch, server: string, key: string, body: CreateBody): Promise<CreatedEvent> {
  const answer = await fetch(onOrigin(server, "/api/events"), {
    method: "POST",
    headers: { ...bearer(key), "Content-Type": "application/json" },
    body: JSON.stringify({
      name: body.name,
      mode: "relay",
      source_lang: body.sourceLang,
      target_languages: body.targetLanguages,
      pipeline: body.pipeline,
      ...(body.sourceLanguages ? { source_languages: body.sourceLanguages } : {}),
    }),
  });
  if (answer.status < 200 || answer.status > 299) throw new RelayHttpError(answer.status);
  const json = (await answer.json().catch(() => null)) as { id?: unknown; dual_capture?: unknown; access?: unknown } | null;
  if (typeof json?.id !== "string" || json.id === "") throw new Error("Server response missing event id");
  return { id: json.id, dualCapture: json.dual_capture === true, access: typeof json.access === "string" ? json.access : null };
}

/** Ends the event; answers the service's status, or null when the request failed (logged). */
export async function deleteRelayEvent(fetch: Fetch, server: string, key: string, eventId: string): Promise<number | null> {
  try {
    return (await fetch(onOrigin(server, eventPath(eventId)), { method: "DELETE", headers: bearer(key) })).status;
  } catch (error) {
    console.warn("[relay-events] DELETE /api/events failed:", error);
    return null;
  }
}

/** A status by which the service refuses the account's key. */
export const refusesAccount = (status: number | null) => status === 401 || status === 403;

/** Whether the service extended the event. */
export async function extendRelayEvent(fetch: Fetch, server: string, key: string, eventId: string): Promise<boolean> {
  try {
    const answer = await fetch(onOrigin(server, `${eventPath(eventId)}/extend`), { method: "POST", headers: bearer(key) });
    return answer.status >= 200 && answer.status <= 299;
  } catch (error) {
    console.warn("[relay-events] POST /api/events/extend failed:", error);
    return false;
  }
}

/** The audio socket's address; refused for a plain-text server other than this computer. */
export function audioInUrl(server: string, eventId: string, speaker: Leg | null): string {
  if (!secureServer(server)) throw new Error("The account's server must use https");
  const url = new URL(`/api/audio-in/${encodeURIComponent(eventId)}`, new URL(server).origin);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  if (speaker) url.search = `?speaker=${speaker}`;
  return url.toString();
}
