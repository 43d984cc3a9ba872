// The session's two trace logs: the day log for the whole run and the meeting log of the latest
// meeting started in it. Meeting events go to the meeting log only; the others to the current log.
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { Files } from "../../../platform/platform";
import { openAppTrace, openTrace, tracePath, type TraceHandle } from "../../../trace/trace";

/** A trace line's writer; its data may be any JSON value. Settles once the line is written or dropped. */
export type LogFn = (type: string, data?: unknown) => Promise<void>;

export interface SessionTraces {
  /** The meeting log; dropped while no meeting has been started. */
  meeting: LogFn;
  /** The meeting log once a meeting was started in this run, else the day log. */
  current: LogFn;
  day: LogFn;
  /**
   * Closes the previous meeting log and opens the one named after the new meeting's folder. Its
   * lines wait until keepMeeting or dropMeeting decides where they go.
   */
  openMeeting(name: string): void;
  /** The meeting went live and its folder is kept: its log is the file named after it. */
  keepMeeting(): void;
  /**
   * The start ended without the meeting going live: no folder of that name exists, so its log's
   * lines go to the day log rather than to a file nothing lists. Nothing once the log was kept.
   */
  dropMeeting(): void;
  stopMeetingHeartbeat(): void;
}

export function useSessionTraces(files: Files): SessionTraces {
  const day = useRef<TraceHandle>(undefined);
  const meeting = useRef<TraceHandle>(undefined);
  // Where the lines of a meeting log that waits go: its own file, or the day log's.
  const decide = useRef<{ own: string; settle: (path: string) => void }>(undefined);
  const place = useCallback((kept: boolean) => {
    const waiting = decide.current;
    decide.current = undefined;
    if (waiting && day.current) waiting.settle(kept ? waiting.own : tracePath(day.current.name));
  }, []);
  useEffect(() => {
    const trace = openAppTrace(files);
    day.current = trace;
    return () => {
      place(false);
      void trace.close();
      void meeting.current?.close();
      meeting.current = undefined;
    };
  }, [files, place]);
  return useMemo(
    () => ({
      meeting: (type, data) => meeting.current?.log(type, data) ?? Promise.resolve(),
      current: (type, data) => (meeting.current ?? day.current)?.log(type, data) ?? Promise.resolve(),
      day: (type, data) => day.current?.log(type, data) ?? Promise.resolve(),
      openMeeting(name) {
        place(false);
        void meeting.current?.close();
        const path = new Promise<string>((settle) => (decide.current = { own: tracePath(name), settle }));
        meeting.current = openTrace(files, name, undefined, undefined, path);
      },
      keepMeeting: () => place(true),
      dropMeeting: () => place(false),
      stopMeetingHeartbeat: () => meeting.current?.stopHeartbeat(),
    }),
    [files, place],
  );
}
