// The meetings module's one way to the meeting index: named operations over the ten index
// commands, every failure as one `IndexClientError`, checked progress events, and the switch
// listeners that tell every view when indexing was turned on or off.
import type { Platform, Unlisten } from "../../platform/platform";
import type {
  IndexProgress,
  IndexSettings,
  IndexStatus,
  LinesAnswer,
  LinesParams,
  ListParams,
  MeetingAnswer,
  MeetingListResult,
  ScanReport,
  SearchParams,
  SearchResult,
} from "./types";

export type FolderReason = "missing" | "denied" | "other";

export interface IndexClientError {
  code: number;
  /** The error word ("off", "restarting", "timeout", …): callers tell errors apart by it alone. */
  message: string;
  reason?: FolderReason;
  file?: string;
}

export type SwitchListener = (enabled: boolean) => void;

export interface IndexClient {
  status(): Promise<IndexStatus>;
  scan(): Promise<ScanReport>;
  rebuild(): Promise<unknown>;
  list(params?: ListParams): Promise<MeetingListResult>;
  search(params: SearchParams): Promise<SearchResult>;
  meeting(id: string): Promise<MeetingAnswer>;
  lines(params: LinesParams): Promise<LinesAnswer>;
  settings(): Promise<IndexSettings>;
  setEnabled(enabled: boolean): Promise<IndexSettings>;
  openIndexFolder(): Promise<void>;
  onSwitch(listener: SwitchListener): () => void;
  onProgress(listener: (progress: IndexProgress) => void): Promise<Unlisten>;
}

const INTERNAL: IndexClientError = { code: -32603, message: "internal" };
const REASONS: readonly string[] = ["missing", "denied", "other"];

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/** Any failure of an index command as the one error shape. */
export function normaliseIndexError(failure: unknown): IndexClientError {
  if (!isObject(failure)) return { ...INTERNAL };
  const { code, message, data } = failure;
  if (typeof code !== "number" || typeof message !== "string" || message === "") return { ...INTERNAL };
  const error: IndexClientError = { code, message };
  if (isObject(data) && typeof data.reason === "string" && REASONS.includes(data.reason)) error.reason = data.reason as FolderReason;
  if (message === "delete_failed" && isObject(data) && typeof data.file === "string" && data.file !== "" && !/[/\\]/.test(data.file)) {
    error.file = data.file;
  }
  return error;
}

export function isIndexProgress(payload: unknown): payload is IndexProgress {
  if (!isObject(payload)) return false;
  const { done, total } = payload;
  return Number.isInteger(done) && Number.isInteger(total) && (done as number) >= 0 && (done as number) <= (total as number);
}

export function createIndexClient(platform: Pick<Platform, "invoke" | "listen">): IndexClient {
  const switchListeners = new Set<SwitchListener>();
  const announce = (enabled: boolean) => {
    for (const listener of [...switchListeners]) listener(enabled);
  };
  const call = async <T>(run: () => Promise<unknown>): Promise<T> => {
    try {
      return (await run()) as T;
    } catch (failure) {
      throw normaliseIndexError(failure);
    }
  };
  return {
    status: () => call(() => platform.invoke("index_status")),
    scan: () => call(() => platform.invoke("index_scan")),
    rebuild: () => call(() => platform.invoke("index_rebuild")),
    list: (params) => call(() => platform.invoke("index_list", { params: params ?? {} })),
    search: (params) => call(() => platform.invoke("index_search", { params })),
    meeting: (id) => call(() => platform.invoke("index_meeting", { params: { id } })),
    lines: (params) => call(() => platform.invoke("index_lines", { params })),
    settings: () => call(() => platform.invoke("index_settings_get")),
    async setEnabled(enabled) {
      try {
        const answer = await call<IndexSettings>(() => platform.invoke("index_settings_set", { enabled }));
        announce(answer.enabled);
        return answer;
      } catch (error) {
        // The index was switched off although one of its files stayed behind.
        if ((error as IndexClientError).message === "delete_failed") announce(false);
        throw error;
      }
    },
    openIndexFolder: () => call(() => platform.invoke("index_open_folder")),
    onSwitch(listener) {
      const entry: SwitchListener = (enabled) => listener(enabled);
      switchListeners.add(entry);
      return () => void switchListeners.delete(entry);
    },
    onProgress: (listener) =>
      platform.listen("index:progress", (payload: unknown) => {
        if (isIndexProgress(payload)) listener({ done: payload.done, total: payload.total });
      }),
  };
}
