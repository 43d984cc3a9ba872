#pragma once

#include "capture-core/calendar/model.h"

#include <cstdint>
#include <optional>
#include <string>

namespace calendar {
class CalendarState;
}

// What meeting detection asks of the calendar for its card: the calendar prompt shortly before a
// conference event, the event linked to a meeting app that was detected, and the user's "not now".
// Detection builds the card from these. Call them with no detection lock held.
namespace calendar::detect_calendar {

using capture_core::calendar::model::CalendarEvent;

// Without a detector prompt: nothing while a card is shown or the setting "promptEnabled" is off;
// otherwise the prompter's event for now (each offered once; see CalendarPrompter::observe).
std::optional<CalendarEvent> calendar_prompt(CalendarState& state, bool card_shown, bool capturing, std::int64_t now);

// With a detector prompt: the event the rules link to a meeting starting now, marked as asked. When
// the user declined that event, `dropped` is true and no card is to be shown.
struct DetectedLink {
  std::optional<CalendarEvent> event;
  bool dropped = false;
};
DetectedLink link_detected(CalendarState& state, std::int64_t now);

// "detect:not-now" on a card of this event: the event is never offered again.
void decline(CalendarState& state, const std::optional<std::string>& event_id);

}  // namespace calendar::detect_calendar
