// When meeting folders go to the company's storage: the just-finished meeting (completed first by
// `beforeSync`, and again when a later summary arrives), a folder named by an upload, and one sweep
// shortly after the application starts. Requests for the current meeting that come while its sync
// runs collapse into one more run.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import type { Platform } from "../../../platform/platform";
import { usePlatform } from "../../../platform/context";

export type SyncStatus = "idle" | "syncing" | "synced" | "partial" | "off";

export const SWEEP_DELAY_MS = 3_000;

interface SyncResult {
  status?: unknown;
  code?: unknown;
}

/** Ready when set up and signed in; a latch sets "off" and answers not ready. */
async function readyCheck(platform: Platform, setOff: () => void): Promise<boolean> {
  let answer: { configured?: unknown; signedIn?: unknown; latched?: unknown };
  try {
    answer = await platform.invoke("storage_sync_status");
  } catch {
    return false;
  }
  if (answer?.configured !== true || answer.signedIn !== true) return false;
  if (typeof answer.latched === "string") {
    setOff();
    return false;
  }
  return true;
}

async function upload(platform: Platform, folder: string, trace: TraceFn): Promise<SyncStatus> {
  let result: SyncResult | null;
  try {
    result = await platform.invoke("storage_sync_folder", { folder });
  } catch {
    trace("storage_sync", { status: "error", code: null });
    return "partial";
  }
  trace("storage_sync", { status: result?.status ?? null, code: typeof result?.code === "string" ? result.code : null });
  return result?.status === "off" ? "off" : result?.status === "partial" ? "partial" : "synced";
}

export interface StorageSync {
  status: SyncStatus;
  /** A sync of the current meeting runs (with the more runs asked for meanwhile). */
  running: boolean;
  syncFolderNow(folder: string): Promise<void>;
}

export function useStorageSync(folderName: string | undefined, meetingOver: boolean, summariesCount: number, trace: TraceFn, beforeSync: () => Promise<unknown>): StorageSync {
  const platform = usePlatform();
  const [status, setStatus] = useState<SyncStatus>("idle");
  const [runningNow, setRunningNow] = useState(false);
  const latest = useRef({ folderName, trace, beforeSync });
  latest.current = { folderName, trace, beforeSync };
  const running = useRef(false);
  const wanted = useRef(false);
  const setOff = useCallback(() => setStatus("off"), []);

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
        if (!folder || !(await readyCheck(platform, setOff))) continue;
        setStatus("syncing");
        await latest.current.beforeSync().catch(() => undefined);
        setStatus(await upload(platform, folder, latest.current.trace));
      } while (wanted.current);
    } finally {
      running.current = false;
      setRunningNow(false);
    }
  }, [platform, setOff]);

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

  useEffect(() => {
    const timer = setTimeout(async () => {
      const ready = await readyCheck(platform, setOff);
      latest.current.trace("sync_sweep_start", { enabled: ready });
      if (!ready) return;
      const result = await platform.invoke<"storage_sync_sweep", SyncResult>("storage_sync_sweep", { exclude: latest.current.folderName ?? null }).catch(() => null);
      if (result?.status === "off") setOff();
    }, SWEEP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [platform, setOff]);

  const syncFolderNow = useCallback(
    async (folder: string) => {
      if (!(await readyCheck(platform, setOff))) return;
      if ((await upload(platform, folder, latest.current.trace)) === "off") setOff();
    },
    [platform, setOff],
  );

  return { status, running: runningNow, syncFolderNow };
}
