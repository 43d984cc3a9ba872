// The session's two trace logs: the day log for the whole run and the meeting log of the latest
// meeting started in it. Meeting events go to the meeting log only; the others to the current log.
import { useEffect, useMemo, useRef } from "react";
import type { Files } from "../../../platform/platform";
import { openAppTrace, openTrace, type TraceHandle } from "../../../trace/trace";

/** A trace line's writer; its data may be any JSON value. Settles once the line is written or dropped. */
export type LogFn = (type: string, data?: unknown) => Promise<void>;

export interface SessionTraces {
  /** The meeting log; dropped while no meeting has been started. */
  meeting: LogFn;
  /** The meeting log once a meeting was started in this run, else the day log. */
  current: LogFn;
  day: LogFn;
  /** Closes the previous meeting log and opens the one named after the new meeting's folder. */
  openMeeting(name: string): void;
  stopMeetingHeartbeat(): void;
}

export function useSessionTraces(files: Files): SessionTraces {
  const day = useRef<TraceHandle>(undefined);
  const meeting = useRef<TraceHandle>(undefined);
  useEffect(() => {
    const trace = openAppTrace(files);
    day.current = trace;
    return () => {
      void trace.close();
      void meeting.current?.close();
      meeting.current = undefined;
    };
  }, [files]);
  return useMemo(
    () => ({
      meeting: (type, data) => meeting.current?.log(type, data) ?? Promise.resolve(),
      current: (type, data) => (meeting.current ?? day.current)?.log(type, data) ?? Promise.resolve(),
      day: (type, data) => day.current?.log(type, data) ?? Promise.resolve(),
      openMeeting(name) {
        void meeting.current?.close();
        meeting.current = openTrace(files, name);
      },
      stopMeetingHeartbeat: () => meeting.current?.stopHeartbeat(),
    }),
    [files],
  );
}
