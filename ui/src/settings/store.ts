// A value that screens follow with useSyncExternalStore: the shell's settings models hold one each.
import { useSyncExternalStore } from "react";
import type { Platform } from "../platform/platform";

export class Store<T> {
  private readonly listeners = new Set<() => void>();
  constructor(private value: T) {}

  get = (): T => this.value;

  set(value: T): void {
    this.value = value;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get);
}

/** Reports a background failure to the shell's diagnostics. */
export type Report = (type: string, data: Record<string, unknown>) => void;

export interface Followed {
  event: string;
  get: () => Promise<unknown>;
  take: (payload: unknown) => void;
  onGetFailed: (error: unknown) => void;
}

/**
 * Listen first, then ask once: the event's payloads are taken as they come, the answer of `get`
 * only when no event arrived while it was asked, so neither the first event nor a newer state is
 * lost. Returns the function that stops listening.
 */
export function listenThenAsk(platform: Pick<Platform, "listen">, followed: Followed): () => void {
  let events = 0;
  let stopped = false;
  const unlisten = platform.listen(followed.event, (payload: unknown) => {
    events += 1;
    followed.take(payload);
  });
  unlisten.then(
    (stop) => {
      if (stopped) return stop();
      followed.get().then((answer) => events === 0 && !stopped && followed.take(answer), followed.onGetFailed);
    },
    (error: unknown) => console.error("[settings] cannot listen to", followed.event, error),
  );
  return () => {
    stopped = true;
    void unlisten.then((stop) => stop(), () => undefined);
  };
}
