// The meeting a module is recording, for the other modules to see.

export interface CurrentMeeting {
  eventId: string;
  folderName: string;
  /** ISO 8601. */
  startedAt: string;
}

export interface MeetingBus {
  getCurrent(): CurrentMeeting | null;
  subscribeCurrent(handler: (meeting: CurrentMeeting | null) => void): () => void;
  setCurrent(meeting: CurrentMeeting | null): void;
}

export function sameMeeting(a: CurrentMeeting | null, b: CurrentMeeting | null): boolean {
  if (a === null || b === null) return a === b;
  return a.eventId === b.eventId && a.folderName === b.folderName && a.startedAt === b.startedAt;
}

export function createMeetingBus(): MeetingBus {
  let current: CurrentMeeting | null = null;
  const handlers = new Set<(meeting: CurrentMeeting | null) => void>();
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
  };
}
