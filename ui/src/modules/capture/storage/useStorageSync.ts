// When meeting folders go to the company's storage: the just-finished meeting (completed first by
// `beforeSync`, and again when a later summary arrives), a folder named by an upload, and sweeps over
// every meeting still pending: shortly after the application starts, when the network comes back,
// when the sign-in changes, and at a bounded interval while the application is open. Requests for the
// current meeting that come while its sync runs collapse into one more run; so do sweeps.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import type { MeetingBus, PendingFile } from "../../../frame/meetingBus";
import type { Platform } from "../../../platform/platform";
import { usePlatform } from "../../../platform/context";

export type SyncStatus = "idle" | "syncing" | "synced" | "partial" | "off";

export const SWEEP_DELAY_MS = 3_000;
/** While the application is open, pending meetings are tried again at least this often. */
export const RETRY_INTERVAL_MS = 5 * 60_000;

interface SyncResult {
  status?: unknown;
  code?: unknown;
  pending?: unknown;
}

/** The files a result names as not stored yet, each with why. */
function pendingOf(result: SyncResult | null): PendingFile[] {
  if (!Array.isArray(result?.pending)) return [];
  return result.pending.filter((entry): entry is PendingFile => typeof entry?.file === "string" && typeof entry?.reason === "string");
}

/** The sweep's pending files ("<folder>/<file>") by folder. */
function byFolder(files: PendingFile[]): Map<string, PendingFile[]> {
  const folders = new Map<string, PendingFile[]>();
  for (const { file, reason } of files) {
    const slash = file.indexOf("/");
    if (slash <= 0) continue;
    const folder = file.slice(0, slash);
    folders.set(folder, [...(folders.get(folder) ?? []), { file: file.slice(slash + 1), reason }]);
  }
  return folders;
}

/** "ready": set up and signed in; "signed-out": set up, not signed in; "no": not set up, the status
 *  failed, or a latch (which sets "off"). */
type Readiness = "ready" | "signed-out" | "no";

async function readyCheck(platform: Platform, setOff: () => void): Promise<Readiness> {
  let answer: { configured?: unknown; signedIn?: unknown; latched?: unknown };
  try {
    answer = await platform.invoke("storage_sync_status");
  } catch {
    return "no";
  }
  if (answer?.configured !== true) return "no";
  if (typeof answer.latched === "string") {
    setOff();
    return "no";
  }
  return answer.signedIn === true ? "ready" : "signed-out";
}

interface Outcome {
  status: SyncStatus;
  pending: PendingFile[];
}

async function upload(platform: Platform, folder: string, trace: TraceFn): Promise<Outcome> {
  let result: SyncResult | null;
  try {
    result = await platform.invoke("storage_sync_folder", { folder });
  } catch {
    trace("storage_sync", { status: "error", code: null });
    return { status: "partial", pending: [] };
  }
  trace("storage_sync", { status: result?.status ?? null, code: typeof result?.code === "string" ? result.code : null });
  const status = result?.status === "off" ? "off" : result?.status === "partial" ? "partial" : "synced";
  return { status, pending: pendingOf(result) };
}

export interface StorageSync {
  status: SyncStatus;
  /** The current meeting's files not stored yet, and why. */
  pending: readonly PendingFile[];
  /** A sync of the current meeting runs (with the more runs asked for meanwhile). */
  running: boolean;
  syncFolderNow(folder: string): Promise<void>;
}

/** Where each folder's pending files go, from every answer, for the other modules to show. */
export type PendingBoard = Pick<MeetingBus, "getSyncPending" | "setSyncPending">;

const NO_BOARD: PendingBoard = { getSyncPending: () => new Map(), setSyncPending: () => undefined };

export function useStorageSync(
  folderName: string | undefined,
  meetingOver: boolean,
  summariesCount: number,
  trace: TraceFn,
  beforeSync: () => Promise<unknown>,
  board: PendingBoard = NO_BOARD,
): StorageSync {
  const platform = usePlatform();
  const [status, setStatus] = useState<SyncStatus>("idle");
  const [pending, setPending] = useState<readonly PendingFile[]>([]);
  const [runningNow, setRunningNow] = useState(false);
  const latest = useRef({ folderName, meetingOver, trace, beforeSync, board });
  latest.current = { folderName, meetingOver, trace, beforeSync, board };
  const running = useRef(false);
  const wanted = useRef(false);
  const sweeping = useRef(false);
  const sweepWanted = useRef(false);
  const setOff = useCallback(() => setStatus("off"), []);

  const showCurrent = useCallback((folder: string, outcome: Outcome) => {
    setStatus(outcome.status);
    setPending(outcome.pending);
    latest.current.board.setSyncPending(folder, outcome.pending);
  }, []);

  const syncCurrent = useCallback(async () => {
    if (!latest.current.folderName) return;
    if (running.current) {
      wanted.current = true;
      return;
    }
    running.current = true;
    setRunningNow(true);
    try {
      do {
        wanted.current = false;
        const folder = latest.current.folderName;
        if (!folder || (await readyCheck(platform, setOff)) !== "ready") continue;
        setStatus("syncing");
        await latest.current.beforeSync().catch(() => undefined);
        showCurrent(folder, await upload(platform, folder, latest.current.trace));
      } while (wanted.current);
    } finally {
      running.current = false;
      setRunningNow(false);
    }
  }, [platform, setOff, showCurrent]);

  const wasOver = useRef(meetingOver);
  useEffect(() => {
    if (meetingOver && !wasOver.current) void syncCurrent();
    wasOver.current = meetingOver;
  }, [meetingOver, syncCurrent]);

  const lastCount = useRef(summariesCount);
  useEffect(() => {
    if (summariesCount !== lastCount.current && meetingOver) void syncCurrent();
    lastCount.current = summariesCount;
  }, [summariesCount, meetingOver, syncCurrent]);

  const sweep = useCallback(async () => {
    if (sweeping.current) {
      sweepWanted.current = true;
      return;
    }
    sweeping.current = true;
    try {
      do {
        sweepWanted.current = false;
        const ready = (await readyCheck(platform, setOff)) === "ready";
        latest.current.trace("sync_sweep_start", { enabled: ready });
        if (!ready) continue;
        // The meeting that runs, or whose own sync runs, is left to that; one that is over is swept too.
        const { folderName: current, meetingOver: over } = latest.current;
        const exclude = current && (!over || running.current) ? current : null;
        const result = await platform.invoke<"storage_sync_sweep", SyncResult>("storage_sync_sweep", { exclude }).catch(() => null);
        if (result?.status === "off") setOff();
        if (!result || result.status === "off") continue;
        const folders = byFolder(pendingOf(result));
        const { board } = latest.current;
        for (const folder of [...board.getSyncPending().keys()]) if (folder !== exclude && !folders.has(folder)) board.setSyncPending(folder, []);
        for (const [folder, files] of folders) if (folder !== current) board.setSyncPending(folder, files);
        if (current && exclude === null) {
          const mine = folders.get(current) ?? [];
          showCurrent(current, { status: mine.length > 0 ? "partial" : "synced", pending: mine });
        }
      } while (sweepWanted.current);
    } finally {
      sweeping.current = false;
    }
  }, [platform, setOff, showCurrent]);

  useEffect(() => {
    const first = setTimeout(() => void sweep(), SWEEP_DELAY_MS);
    const again = setInterval(() => void sweep(), RETRY_INTERVAL_MS);
    const online = () => void sweep();
    window.addEventListener("online", online);
    let unlisten: (() => void) | undefined;
    let gone = false;
    platform.listen("login:status", () => void sweep()).then(
      (stop) => (gone ? stop() : (unlisten = stop)),
      () => undefined,
    );
    return () => {
      gone = true;
      clearTimeout(first);
      clearInterval(again);
      window.removeEventListener("online", online);
      unlisten?.();
    };
  }, [platform, sweep]);

  const syncFolderNow = useCallback(
    async (folder: string) => {
      // Signed out, the run still notes the folder as pending, so a sweep after the sign-in sends it.
      const readiness = await readyCheck(platform, setOff);
      if (readiness === "no") return;
      const outcome = await upload(platform, folder, latest.current.trace);
      latest.current.board.setSyncPending(folder, outcome.pending);
      if (outcome.status === "off" && readiness === "ready") setOff();
    },
    [platform, setOff],
  );

  return { status, pending, running: runningNow, syncFolderNow };
}
