// The calendar's part in a meeting: the title and participants filled from the linked event
// before the meeting, and the event the meeting record names.
import { useCallback, useRef, useState } from "react";
import type { MeetingDetails } from "../../../folder/timed";
import { usePlatform } from "../../../platform/context";

export interface CalendarEventRecord {
  id: string;
  title?: string;
  attendees?: { email?: string; name?: string; response?: string }[];
  [key: string]: unknown;
}

export interface LastFill {
  eventId: string | null;
  name: string;
  participants: string;
}

export const NO_FILL: LastFill = { eventId: null, name: "", participants: "" };

/** The fields an event fills, or null when it fills none. A value the last fill wrote counts as empty. */
export function calendarFill(event: CalendarEventRecord, details: MeetingDetails, last: LastFill): { patch: Partial<MeetingDetails>; fill: LastFill } | null {
  const name = details.name === last.name ? "" : details.name;
  const participants = details.participants === last.participants ? "" : details.participants;
  const patch: Partial<MeetingDetails> = {};
  const title = (event.title ?? "").trim();
  if (!name.trim() && title && title !== "(no title)") patch.name = title;
  const people = (event.attendees ?? []).map((a) => (a.name ?? "").trim() || (a.email ?? "").trim()).filter(Boolean);
  if (!participants.trim() && people.length > 0) patch.participants = people.join(", ");
  if (patch.name === undefined && patch.participants === undefined) return null;
  return { patch, fill: { eventId: event.id, name: patch.name ?? last.name, participants: patch.participants ?? last.participants } };
}

export interface CalendarLink {
  calendarEvent: CalendarEventRecord | null;
  prefillFromCalendar(): Promise<void>;
  linkAtStart(): Promise<void>;
  clear(): void;
}

export function useCalendarLink(idle: boolean, details: MeetingDetails, patchDetails: (patch: Partial<MeetingDetails>) => void): CalendarLink {
  const platform = usePlatform();
  const [calendarEvent, setCalendarEvent] = useState<CalendarEventRecord | null>(null);
  const last = useRef<LastFill>(NO_FILL);
  const latest = useRef({ idle, details, patchDetails });
  latest.current = { idle, details, patchDetails };

  const ask = useCallback(
    (prefer: string | null, atStart: boolean) =>
      platform.invoke<"calendar_linked_event", CalendarEventRecord | null>("calendar_linked_event", { prefer, atStart }).catch(() => null),
    [platform],
  );
  const prefillFromCalendar = useCallback(async () => {
    if (!latest.current.idle) return;
    const event = await ask(null, false);
    if (!event || typeof event !== "object") return;
    const result = calendarFill(event, latest.current.details, last.current);
    if (!result) return;
    last.current = result.fill;
    latest.current.patchDetails(result.patch);
  }, [ask]);
  const linkAtStart = useCallback(async () => setCalendarEvent((await ask(last.current.eventId, true)) ?? null), [ask]);
  const clear = useCallback(() => {
    last.current = NO_FILL;
    setCalendarEvent(null);
  }, []);
  return { calendarEvent, prefillFromCalendar, linkAtStart, clear };
}
