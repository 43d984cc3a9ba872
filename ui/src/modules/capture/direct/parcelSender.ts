// The one queue of both legs' parcels toward `ai_live_audio`: at most 1,300 waiting, a little over a
// minute of both legs (beyond, the oldest goes, whatever its leg, and is counted) and one send in flight, so each leg's parcels reach the native
// side in order. A send carries every parcel that waited for its leg, up to 5 s: on a busy machine a
// call can take longer than the 100 ms a parcel lasts, and the parcels that pile up behind it go
// together instead of being dropped.
import { joinBytes } from "../../../audio/bytes";
import type { Leg } from "../../../audio/meetingSound";

/** A page held up on a busy machine hands over seconds of sound at once: all of it goes to live transcription. */
export const PARCEL_QUEUE_LIMIT = 1_300;
/** The most parcels one send carries (the native side takes at most 5 s of one leg at once). */
export const PARCELS_PER_SEND = 50;

export interface ParcelSender {
  push(leg: Leg, parcel: Uint8Array): void;
  /** Takes no more parcels; what waits is still sent. */
  finish(): void;
  /** Drops what waits (counted as dropped); a send in flight goes on. */
  close(): void;
  /** Settles once nothing waits and no send is in flight. */
  idle(): Promise<void>;
  failures(): number;
  /** Parcels of each leg dropped because more than PARCEL_QUEUE_LIMIT waited. */
  dropped(): Record<Leg, number>;
}

export function makeParcelSender(send: (leg: Leg, parcels: Uint8Array) => Promise<unknown>, onFirstFailure: (error: unknown) => void): ParcelSender {
  let queue: { leg: Leg; parcel: Uint8Array }[] = [];
  let inFlight: Promise<void> | undefined;
  let closed = false;
  let finished = false;
  let failures = 0;
  let idlers: (() => void)[] = [];
  const dropped: Record<Leg, number> = { you: 0, them: 0 };

  const pump = () => {
    if (inFlight) return;
    if (closed || queue.length === 0) {
      idlers.forEach((idle) => idle());
      idlers = [];
      return;
    }
    const leg = queue[0].leg;
    const batch: Uint8Array[] = [];
    queue = queue.filter((entry) => {
      if (entry.leg !== leg || batch.length === PARCELS_PER_SEND) return true;
      batch.push(entry.parcel);
      return false;
    });
    const body = batch.length === 1 ? batch[0] : joinBytes(batch);
    inFlight = send(leg, body).then(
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
      if (closed || finished) return;
      queue.push({ leg, parcel });
      while (queue.length > PARCEL_QUEUE_LIMIT) dropped[queue.shift()!.leg] += 1;
      pump();
    },
    finish() {
      finished = true;
    },
    close() {
      closed = true;
      for (const { leg } of queue) dropped[leg] += 1;
      queue = [];
    },
    idle: () => (!inFlight && (closed || queue.length === 0) ? Promise.resolve() : new Promise<void>((idle) => idlers.push(idle))),
    failures: () => failures,
    dropped: () => ({ ...dropped }),
  };
}
