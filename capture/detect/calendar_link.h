#pragma once

#include "capture/detect/card.h"

#include "capture-core/meeting_detect/detector.h"

#include <cstdint>
#include <optional>
#include <string>

// What meeting detection needs of the calendar: the card for this poll (the detector's prompt with
// the calendar event it belongs to, or a prompt before a calendar meeting), the events the user
// declined on the card, and the event a meeting was started from.
namespace detect {

class CalendarLink {
 public:
  virtual ~CalendarLink() = default;
  // The card to present for this poll, if any. Called with no detection lock held.
  virtual std::optional<CardPayload> choose(const std::optional<capture_core::meeting_detect::Prompt>& prompt,
                                            bool card_shown, bool capturing, std::int64_t now_unix) = 0;
  // "Not now" on a card with this event: it is not offered again.
  virtual void decline(const std::optional<std::string>& event_id) = 0;
  // The event the user started a meeting from (none clears it).
  virtual void set_picked(const std::optional<std::string>& event_id) = 0;
};

// The microphone card of a prompt, without a calendar event.
CardPayload mic_card(const capture_core::meeting_detect::Prompt& prompt, std::optional<EventSummary> event = {});

}  // namespace detect

namespace detect {

// Detection without a calendar: the detector's prompt becomes a microphone card without an event, and
// there are no calendar cards.
class NoCalendar final : public CalendarLink {
 public:
  std::optional<CardPayload> choose(const std::optional<capture_core::meeting_detect::Prompt>& prompt, bool, bool,
                                    std::int64_t) override;
  void decline(const std::optional<std::string>&) override {}
  void set_picked(const std::optional<std::string>&) override {}
};

}  // namespace detect
