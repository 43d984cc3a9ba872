// When the meeting ran: its start as a wall time, which names and dates it, and its length from a clock
// that never steps, so a wall clock set back or forward during a meeting leaves its length true. Its end
// is its start plus that length: a wall clock read at the end would put it before the start when the
// clock was set back meanwhile.
import { useCallback, useRef, useState } from "react";

export interface MeetingClock {
  wall(): Date;
  /** Milliseconds on a clock that only ever goes forward at the pace of time. */
  monotonic(): number;
}

export const SYSTEM_CLOCK: MeetingClock = { wall: () => new Date(), monotonic: () => performance.now() };

export interface MeetingEnd {
  endedAt: Date;
  /** Whole seconds from the start to the end; none when the meeting never started. */
  durationSeconds: number | undefined;
}

export interface MeetingTimes {
  startedAt: Date | null;
  /** The start on the monotonic clock, from which the running time counts. */
  startedOn: number | null;
  endedAt: Date | null;
  /** The length of the ended meeting in whole seconds; 0 until it ended. */
  durationSeconds: number;
  /** The meeting starts now: answers the start's wall time. */
  start(): Date;
  /** The meeting ends now. */
  end(): MeetingEnd;
  clear(): void;
}

interface Times {
  startedAt: Date | null;
  startedOn: number | null;
  endedAt: Date | null;
  durationSeconds: number;
}

const NONE: Times = { startedAt: null, startedOn: null, endedAt: null, durationSeconds: 0 };

export function useMeetingTimes(clock: MeetingClock = SYSTEM_CLOCK): MeetingTimes {
  const [times, setTimes] = useState<Times>(NONE);
  const began = useRef<{ at: Date; on: number }>(undefined);
  const start = useCallback(() => {
    const startedAt = clock.wall();
    began.current = { at: startedAt, on: clock.monotonic() };
    setTimes({ ...NONE, startedAt, startedOn: began.current.on });
    return startedAt;
  }, [clock]);
  const end = useCallback(() => {
    const ran = began.current && { from: began.current.at, ms: clock.monotonic() - began.current.on };
    const endedAt = ran ? new Date(ran.from.getTime() + ran.ms) : clock.wall();
    const durationSeconds = ran && Math.round(ran.ms / 1000);
    setTimes((held) => ({ ...held, endedAt, durationSeconds: durationSeconds ?? 0 }));
    return { endedAt, durationSeconds };
  }, [clock]);
  const clear = useCallback(() => {
    began.current = undefined;
    setTimes(NONE);
  }, []);
  return { ...times, start, end, clear };
}
