/*
 * Reads the shared calendar state for meeting detection: the event list, and the prompter's memory
 * of what was offered or declined. The prompter has its own mutex, taken after the events are in
 * hand and never together with the inner one here.
 */
#include "capture/calendar/detect_calendar.h"

#include "capture/calendar/state.h"
#include "capture-core/calendar/rules.h"

namespace calendar::detect_calendar {

std::optional<CalendarEvent> calendar_prompt(CalendarState& state, bool card_shown, bool capturing, std::int64_t now) {
  if (card_shown) return std::nullopt;
  Events events;
  {
    std::lock_guard lock(state.inner_mutex);
    if (!state.inner.settings.prompt_enabled) return std::nullopt;
    events = state.inner.events;
  }
  // The copied handle lets the prompter work after the inner mutex is released.
  std::lock_guard lock(state.prompter_mutex);
  return state.prompter.observe(*events, now, capturing, true);
}

DetectedLink link_detected(CalendarState& state, std::int64_t now) {
  const auto events = state.events();
  const auto* linked = capture_core::calendar::rules::linked(*events, now);
  if (!linked) return {};
  std::lock_guard lock(state.prompter_mutex);
  // Marked before the declined check, so a dropped event also counts as asked.
  state.prompter.mark_asked(*linked);
  if (state.prompter.is_declined(linked->id)) return {std::nullopt, true};
  return {*linked, false};
}

void decline(CalendarState& state, const std::optional<std::string>& event_id) {
  if (!event_id) return;
  std::lock_guard lock(state.prompter_mutex);
  state.prompter.declined(*event_id);
}

}  // namespace calendar::detect_calendar
