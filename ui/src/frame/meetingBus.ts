// The meeting a module is recording, and what of the meeting folders is not yet in the company's
// storage, for the other modules to see.
import type { TextFn } from "../text/locale";

export interface CurrentMeeting {
  eventId: string;
  folderName: string;
  /** ISO 8601. */
  startedAt: string;
}

/** A file of a meeting folder that storage sync has not stored yet, and why, in words. */
export interface PendingFile {
  file: string;
  reason: string;
}

/** "2 files pending: storage did not answer", the distinct reasons joined; empty for no files. */
export function pendingWords(files: readonly PendingFile[], t: TextFn): string {
  if (files.length === 0) return "";
  const why = [...new Set(files.map((f) => f.reason))].join("; ");
  return t(files.length === 1 ? "storage.pendingOne" : "storage.pendingMany", { n: files.length, why });
}

export interface MeetingBus {
  getCurrent(): CurrentMeeting | null;
  subscribeCurrent(handler: (meeting: CurrentMeeting | null) => void): () => void;
  setCurrent(meeting: CurrentMeeting | null): void;
  /** Storage sync's last answer for each folder with files pending; folders with none are absent. */
  getSyncPending(): ReadonlyMap<string, readonly PendingFile[]>;
  subscribeSyncPending(handler: () => void): () => void;
  /** No files: the folder has nothing pending. */
  setSyncPending(folder: string, files: readonly PendingFile[]): void;
}

export function sameMeeting(a: CurrentMeeting | null, b: CurrentMeeting | null): boolean {
  if (a === null || b === null) return a === b;
  return a.eventId === b.eventId && a.folderName === b.folderName && a.startedAt === b.startedAt;
}

export function createMeetingBus(): MeetingBus {
  let current: CurrentMeeting | null = null;
  const handlers = new Set<(meeting: CurrentMeeting | null) => void>();
  let pending: ReadonlyMap<string, readonly PendingFile[]> = new Map();
  const pendingHandlers = new Set<() => void>();
  return {
    getCurrent: () => current,
    subscribeCurrent(handler) {
      // A wrapper per subscription, so the same function subscribed twice is called twice.
      const entry = (meeting: CurrentMeeting | null) => handler(meeting);
      handlers.add(entry);
      return () => void handlers.delete(entry);
    },
    setCurrent(meeting) {
      if (sameMeeting(current, meeting)) return;
      current = meeting;
      for (const handler of [...handlers]) {
        try {
          handler(meeting);
        } catch (error) {
          console.error("[shell]", error);
        }
      }
    },
    getSyncPending: () => pending,
    subscribeSyncPending(handler) {
      const entry = () => handler();
      pendingHandlers.add(entry);
      return () => void pendingHandlers.delete(entry);
    },
    setSyncPending(folder, files) {
      if (files.length === 0 && !pending.has(folder)) return;
      const next = new Map(pending);
      if (files.length === 0) next.delete(folder);
      else next.set(folder, files);
      pending = next;
      for (const handler of [...pendingHandlers]) handler();
    },
  };
}
