#pragma once

#include "capture/detect/calendar_link.h"

namespace calendar {
class CalendarState;
}

namespace app {

// Meeting detection's view of the calendar: the card before a conference event, the calendar event of
// a detected meeting app, the user's "not now" and the event a meeting was started from.
class CalendarCard final : public detect::CalendarLink {
 public:
  explicit CalendarCard(calendar::CalendarState& calendar) : calendar_(calendar) {}
  std::optional<detect::CardPayload> choose(const std::optional<capture_core::meeting_detect::Prompt>& prompt,
                                            bool card_shown, bool capturing, std::int64_t now_unix) override;
  void decline(const std::optional<std::string>& event_id) override;
  void set_picked(const std::optional<std::string>& event_id) override;

 private:
  calendar::CalendarState& calendar_;
};

}  // namespace app
