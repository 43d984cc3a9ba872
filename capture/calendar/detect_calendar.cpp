#include "capture/calendar/detect_calendar.h"

#include "capture/calendar/state.h"
#include "capture-core/calendar/rules.h"

namespace calendar::detect_calendar {

EventSummary summary_of(const CalendarEvent& event) {
  return {event.id, event.title,
          event.conference ? std::optional(event.conference->kind) : std::nullopt};
}

nlohmann::ordered_json to_json(const EventSummary& summary) {
  nlohmann::ordered_json out;
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["conference"] = summary.conference
                          ? nlohmann::ordered_json(capture_core::calendar::model::word_of(*summary.conference))
                          : nlohmann::ordered_json(nullptr);
  return out;
}

std::optional<EventSummary> calendar_prompt(CalendarState& state, bool card_shown, bool capturing, std::int64_t now) {
  if (card_shown) return std::nullopt;
  Events events;
  {
    std::lock_guard lock(state.inner_mutex);
    if (!state.inner.settings.prompt_enabled) return std::nullopt;
    events = state.inner.events;
  }
  std::lock_guard lock(state.prompter_mutex);
  const auto offered = state.prompter.observe(*events, now, capturing, true);
  if (!offered) return std::nullopt;
  return summary_of(*offered);
}

DetectedLink link_detected(CalendarState& state, std::int64_t now) {
  const auto events = state.events();
  const auto* linked = capture_core::calendar::rules::linked(*events, now);
  if (!linked) return {};
  std::lock_guard lock(state.prompter_mutex);
  state.prompter.mark_asked(linked->id);
  if (state.prompter.is_declined(linked->id)) return {std::nullopt, true};
  return {summary_of(*linked), false};
}

void decline(CalendarState& state, const std::optional<std::string>& event_id) {
  if (!event_id) return;
  std::lock_guard lock(state.prompter_mutex);
  state.prompter.declined(*event_id);
}

}  // namespace calendar::detect_calendar
