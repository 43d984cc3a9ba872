/*
 * Chooses the card for a meeting: from the calendar alone when no app was detected, otherwise from
 * the detected prompt with its linked event, if there is one. Declines and picks go to the same
 * calendar state that both lookups receive.
 */
#include "capture/app/calendar_card.h"

#include "capture/calendar/detect_calendar.h"
#include "capture/calendar/state.h"

namespace app {
namespace {

detect::EventSummary summary_of(const calendar::CalendarEvent& event) {
  std::optional<std::string> conference;
  if (event.conference) conference = std::string(capture_core::calendar::model::word_of(event.conference->kind));
  return {event.id, event.title, std::move(conference)};
}

}  // namespace

std::optional<detect::CardPayload> CalendarCard::choose(const std::optional<capture_core::meeting_detect::Prompt>& prompt,
                                                        bool card_shown, bool capturing, std::int64_t now_unix) {
  if (!prompt) {
    const auto event = calendar::detect_calendar::calendar_prompt(calendar_, card_shown, capturing, now_unix);
    if (!event) return std::nullopt;
    // The key is the calendar prefix followed by the event's id.
    return detect::CardPayload{capture_core::meeting_detect::AppKind::Meeting,
                               std::string(detect::kCalendarKeyPrefix) + event->id, "", "calendar", summary_of(*event)};
  }
  // From here card_shown and capturing no longer count; only the calendar branch passes them on.
  const auto linked = calendar::detect_calendar::link_detected(calendar_, now_unix);
  // A dropped link suppresses the card despite the prompt, while a merely missing event still
  // gives one, without a summary.
  if (linked.dropped) return std::nullopt;
  return detect::mic_card(*prompt, linked.event ? std::optional(summary_of(*linked.event)) : std::nullopt);
}

void CalendarCard::decline(const std::optional<std::string>& event_id) {
  calendar::detect_calendar::decline(calendar_, event_id);
}

void CalendarCard::set_picked(const std::optional<std::string>& event_id) { calendar_.set_picked(event_id); }

}  // namespace app
