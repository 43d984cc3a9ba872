// The one queue of both legs' parcels toward `ai_live_audio`: at most 100 waiting (the oldest goes,
// whatever its leg) and one send in flight, so each leg's parcels reach the native side in order.
import type { Leg } from "../../../audio/graph";

export const PARCEL_QUEUE_LIMIT = 100;

export interface ParcelSender {
  push(leg: Leg, parcel: Uint8Array): void;
  /** Drops what waits; a send in flight goes on. */
  close(): void;
  /** Settles once no send is in flight. */
  idle(): Promise<void>;
  failures(): number;
}

export function makeParcelSender(send: (leg: Leg, parcel: Uint8Array) => Promise<unknown>, onFirstFailure: (error: unknown) => void): ParcelSender {
  let queue: { leg: Leg; parcel: Uint8Array }[] = [];
  let inFlight: Promise<void> | undefined;
  let closed = false;
  let failures = 0;

  const pump = () => {
    if (inFlight || closed) return;
    const next = queue.shift();
    if (!next) return;
    inFlight = send(next.leg, next.parcel).then(
      () => undefined,
      (error: unknown) => {
        failures += 1;
        if (failures === 1) onFirstFailure(error);
      },
    ).then(() => {
      inFlight = undefined;
      pump();
    });
  };

  return {
    push(leg, parcel) {
      if (closed) return;
      queue.push({ leg, parcel });
      if (queue.length > PARCEL_QUEUE_LIMIT) queue = queue.slice(-PARCEL_QUEUE_LIMIT);
      pump();
    },
    close() {
      closed = true;
      queue = [];
    },
    idle: () => inFlight ?? Promise.resolve(),
    failures: () => failures,
  };
}
