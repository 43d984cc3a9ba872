// The end of a hosted meeting that the service did not take (no network, or the service failing):
// kept on this computer (server and event only, never the key) and asked again, while the
// application runs and before the next Start, so the meeting does not stay open on the service and
// keep the account from starting another.
import { deleteRelayEvent, refusesAccount, type Fetch } from "./http";

export interface PendingEnd {
  server: string;
  eventId: string;
}

/** Where the ends not yet taken are kept, across a restart of the application. */
export interface EndStore {
  read(): PendingEnd[];
  write(ends: PendingEnd[]): void;
}

/** Waits before each new try of an end: 1, 2, 4, 8 s, then every 15 s. */
export const END_RETRY_MS = [1_000, 2_000, 4_000, 8_000, 15_000];
/** Tries of one end while the application runs; the next Start tries again. */
export const END_TRIES = 20;

const STORE_KEY = "zemly.hosted.pendingEnds";

function isEnd(value: unknown): value is PendingEnd {
  const end = value as Partial<PendingEnd> | null;
  return typeof end?.server === "string" && typeof end.eventId === "string";
}

/** The ends in the web view's local storage; an unreadable list counts as empty. */
export function localEndStore(storage: () => Storage = () => localStorage): EndStore {
  return {
    read() {
      try {
        const list: unknown = JSON.parse(storage().getItem(STORE_KEY) ?? "[]");
        return Array.isArray(list) ? list.filter(isEnd) : [];
      } catch {
        return [];
      }
    },
    write(ends) {
      try {
        if (ends.length === 0) storage().removeItem(STORE_KEY);
        else storage().setItem(STORE_KEY, JSON.stringify(ends));
      } catch {
        // without storage the end is still asked while the application runs
      }
    },
  };
}

/** How the service answered an end: taken (or the event gone), refused for the account, or not taken yet. */
export type EndOutcome = "ended" | "refused" | "pending";

export function endOutcome(status: number | null): EndOutcome {
  if (status !== null && ((status >= 200 && status <= 299) || status === 404)) return "ended";
  return refusesAccount(status) ? "refused" : "pending";
}

export class PendingEnds {
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(
    private readonly fetch: Fetch,
    private readonly store: EndStore,
  ) {}

  /** Ends the event now, and again on a schedule until the service takes it or the tries run out. */
  end(server: string, key: string, eventId: string, onRefused: () => void): void {
    const tryEnd = async (tries: number) => {
      this.timers.delete(eventId);
      const outcome = await this.tryOnce({ server, eventId }, key);
      if (outcome === "refused") onRefused();
      if (outcome !== "pending" || tries >= END_TRIES) return;
      const wait = END_RETRY_MS[Math.min(tries - 1, END_RETRY_MS.length - 1)];
      this.timers.set(eventId, setTimeout(() => void tryEnd(tries + 1), wait));
    };
    void tryEnd(1);
  }

  /** Tries every kept end of this server once; answers whether one is still not taken. */
  async settle(server: string, key: string): Promise<boolean> {
    const ends = this.store.read().filter((end) => end.server === server);
    const outcomes = await Promise.all(ends.map((end) => this.tryOnce(end, key)));
    return outcomes.includes("pending");
  }

  private async tryOnce(end: PendingEnd, key: string): Promise<EndOutcome> {
    const outcome = endOutcome(await deleteRelayEvent(this.fetch, end.server, key, end.eventId));
    const others = this.store.read().filter((kept) => kept.eventId !== end.eventId || kept.server !== end.server);
    this.store.write(outcome === "pending" ? [...others, end] : others);
    return outcome;
  }

  /** The page goes away: no more tries now; the kept ends are asked again at the next Start. */
  dispose(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
  }
}
