// The saved confirmation of a hosted meeting: the folder's marker `zemly-account.json` names the
// event; once the meeting has ended and its whole transcript is on disk, the service is told
// ("saved") and may drop its copy, and the marker gains `savedAt`. The account key is dropped from
// the binding afterwards, or 5 minutes after a meeting that never ended cleanly.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { TraceFn } from "../../../audio/mute";
import { writeWhole } from "../../../folder/files";
import { parseTimedLines } from "../../../folder/timed";
import type { Files } from "../../../platform/platform";
import { usePlatform } from "../../../platform/context";
import type { CaptionEntry } from "../captions/state";
import { accountBinding, type AccountBindingStore } from "./binding";
import type { Fetch } from "./http";

export const MARKER_FILE = "zemly-account.json";
export const TRANSCRIPT_READS = 20;
export const TRANSCRIPT_READ_GAP_MS = 500;
export const MAX_409 = 15;
export const MAX_503 = 10;
export const RETRY_AFTER_CAP_MS = 10_000;
export const KEY_KEPT_MS = 300_000;

export interface SavedDeps {
  files: Files;
  fetch: Fetch;
  binding: AccountBindingStore;
  trace: TraceFn;
  sleep(ms: number): Promise<void>;
  now(): Date;
}

/** What the captions give the check: the final lines kept, and how many finals there were in all. */
export interface TranscriptFacts {
  history: readonly CaptionEntry[];
  finalsCount: number;
}

/** The answer's `Retry-After` in seconds as milliseconds, capped at 10 s; the default when absent or unusable. */
export function retryAfterMs(answer: Response | null, defaultSeconds: number): number {
  const header = answer?.headers.get("Retry-After")?.trim();
  const seconds = header ? Number(header) : NaN;
  return Math.min(Number.isFinite(seconds) && seconds >= 0 ? seconds : defaultSeconds, RETRY_AFTER_CAP_MS / 1000) * 1000;
}

const markerText = (eventId: string, savedAt?: string) => JSON.stringify({ zemlyAccount: true, eventId, ...(savedAt ? { savedAt } : {}) });

export async function writeMarker(files: Files, folder: string, eventId: string, savedAt?: string): Promise<void> {
  await files.mkdir(folder, { recursive: true });
  await writeWhole(files, `${folder}/${MARKER_FILE}`, markerText(eventId, savedAt));
}

/**
 * Whether the transcript file holds every final: each non-blank final still in the history by its
 * text, and, for the finals already gone from the history, as many timed lines as there were
 * finals. A line that was never written must not let the service delete its copy.
 */
function transcriptComplete(text: string, { history, finalsCount }: TranscriptFacts): boolean {
  const sources = history.filter((entry) => entry.kind === "source" && entry.text.trim() !== "");
  return sources.every((entry) => text.includes(entry.text.trim())) && parseTimedLines(text, new Date()).length >= finalsCount;
}

/** Tells the service that the meeting in `folder` is saved, once; every outcome only traced. */
export async function confirmAccountSaved(deps: SavedDeps, folder: string, eventId: string, transcript: () => TranscriptFacts): Promise<void> {
  const { files, binding, trace } = deps;
  const saved = (data: Record<string, unknown>) => trace("saved", data);
  try {
    const marker = JSON.parse(await files.readTextFile(`${folder}/${MARKER_FILE}`)) as { savedAt?: unknown } | null;
    if (typeof marker?.savedAt === "string") return;
  } catch {
    // no marker, or an unreadable one: go on
  }
  const bound = binding.getAccountBinding();
  if (bound.incomplete || !bound.cleanEnd) return saved({ at: "incomplete" });
  const { server, key } = bound;
  if (!server || !key) return saved({ at: "no_key" });

  let onDisk = false;
  for (let read = 0; read < TRANSCRIPT_READS && !onDisk; read += 1) {
    if (read > 0) await deps.sleep(TRANSCRIPT_READ_GAP_MS);
    const text = await files.readTextFile(`${folder}/transcript.txt`).catch(() => "");
    onDisk = transcriptComplete(text, transcript());
  }
  if (!onDisk) return saved({ at: "not_on_disk" });

  const url = `${server.replace(/\/+$/, "")}/api/events/${encodeURIComponent(eventId)}/saved`;
  let conflicts = 0;
  let unavailable = 0;
  for (;;) {
    const answer = await deps.fetch(url, { method: "POST", headers: { Authorization: `Bearer ${key}` } }).catch(() => null);
    const status = answer?.status ?? 0;
    if (status === 200) {
      const body = (await answer!.json().catch(() => null)) as { deleted?: unknown } | null;
      saved({ at: "ok", ...(typeof body?.deleted === "number" ? { deleted: body.deleted } : {}) });
      await writeMarker(files, folder, eventId, deps.now().toISOString()).catch(() => undefined);
      return;
    }
    if (status === 409) {
      if (++conflicts >= MAX_409) return saved({ at: "gave_up", status: 409 });
      await deps.sleep(retryAfterMs(answer, 2));
    } else if (status === 503 || status === 0) {
      if (++unavailable >= MAX_503) return saved({ at: "gave_up", status });
      await deps.sleep(retryAfterMs(answer, 1));
    } else {
      return saved({ at: "refused", status });
    }
  }
}

export interface SavedMarkerInputs {
  folderName: string | undefined;
  eventId: string | null;
  /** The events folder under Documents. */
  rootDir: string;
  /** The captions have ended. */
  ended: boolean;
  /** The meeting is over (or the session went back without ever being live). */
  over: boolean;
  transcript: TranscriptFacts;
  onTrace: TraceFn;
  binding?: AccountBindingStore;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

/** The marker and the confirmation of each hosted meeting; nothing for a meeting not bound to the account. */
export function useAccountSavedMarker({ folderName, eventId, rootDir, ended, over, transcript, onTrace, binding = accountBinding }: SavedMarkerInputs): void {
  const platform = usePlatform();
  const marked = useRef<string>(undefined);
  const confirmed = useRef<string>(undefined);
  const latest = useRef({ transcript, onTrace });
  latest.current = { transcript, onTrace };
  const boundEventId = useSyncExternalStore(binding.subscribeAccountBinding, () => binding.getAccountBinding().eventId);
  const holdsKey = useSyncExternalStore(binding.subscribeAccountBinding, () => binding.getAccountBinding().key !== null);

  useEffect(() => {
    if (!folderName || !eventId || boundEventId !== eventId || marked.current === eventId) return;
    marked.current = eventId;
    writeMarker(platform.files, `${rootDir}/${folderName}`, eventId).catch(() => {
      marked.current = undefined;
    });
  }, [folderName, eventId, boundEventId, rootDir, platform]);

  useEffect(() => {
    if (!ended || !folderName || !eventId || boundEventId !== eventId || confirmed.current === eventId) return;
    confirmed.current = eventId;
    const deps: SavedDeps = {
      files: platform.files,
      fetch: (url, options) => platform.fetch(url, options),
      binding,
      trace: (type, data) => latest.current.onTrace(type, data),
      sleep,
      now: () => new Date(platform.clock.now()),
    };
    void confirmAccountSaved(deps, `${rootDir}/${folderName}`, eventId, () => latest.current.transcript).finally(() => {
      if (binding.getAccountBinding().eventId === eventId) binding.forgetAccountKey();
    });
  }, [ended, folderName, eventId, boundEventId, rootDir, binding, platform]);

  useEffect(() => {
    if (!over || ended || !holdsKey) return;
    const timer = setTimeout(() => binding.forgetAccountKey(), KEY_KEPT_MS);
    return () => clearTimeout(timer);
  }, [over, ended, holdsKey, binding]);
}
