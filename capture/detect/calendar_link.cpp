/*
 * Turns a detector prompt into a microphone card, and without a prompt gives no card, whatever the
 * card, the capture or the time.
 */
#include "capture/detect/calendar_link.h"

namespace detect {

CardPayload mic_card(const capture_core::meeting_detect::Prompt& prompt, std::optional<EventSummary> event) {
  return {prompt.kind, prompt.key, prompt.name, "mic", std::move(event)};
}

std::optional<CardPayload> NoCalendar::choose(const std::optional<capture_core::meeting_detect::Prompt>& prompt, bool,
                                              bool, std::int64_t) {
  if (!prompt) return std::nullopt;
  return mic_card(*prompt);
}

}  // namespace detect
