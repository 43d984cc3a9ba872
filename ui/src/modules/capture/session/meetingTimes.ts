// When the meeting ran: its start and end as wall times, which name and date it, and its length from a
// clock that never steps, so a wall clock set back or forward during a meeting leaves its length true.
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
  endedAt: Date | null;
  durationSeconds: number;
}

const NONE: Times = { startedAt: null, endedAt: null, durationSeconds: 0 };

export function useMeetingTimes(clock: MeetingClock = SYSTEM_CLOCK): MeetingTimes {
  const [times, setTimes] = useState<Times>(NONE);
  const startedOn = useRef<number>(undefined);
  const start = useCallback(() => {
    const startedAt = clock.wall();
    startedOn.current = clock.monotonic();
    setTimes({ ...NONE, startedAt });
    return startedAt;
  }, [clock]);
  const end = useCallback(() => {
    const endedAt = clock.wall();
    const durationSeconds = startedOn.current === undefined ? undefined : Math.round((clock.monotonic() - startedOn.current) / 1000);
    setTimes((held) => ({ ...held, endedAt, durationSeconds: durationSeconds ?? 0 }));
    return { endedAt, durationSeconds };
  }, [clock]);
  const clear = useCallback(() => {
    startedOn.current = undefined;
    setTimes(NONE);
  }, []);
  return { ...times, start, end, clear };
}
