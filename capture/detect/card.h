#pragma once

#include "capture-core/meeting_detect/classify.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// What the meeting-detected card shows and what its page sends back.
namespace detect {

// The calendar event a card carries: {"id", "title", "conference"} with the conference kind's word or
// null.
struct EventSummary {
  std::string id;
  std::string title;
  std::optional<std::string> conference;
  bool operator==(const EventSummary&) const = default;
};

// The payload of "detect:show".
struct CardPayload {
  capture_core::meeting_detect::AppKind kind = capture_core::meeting_detect::AppKind::Meeting;
  std::string key;     // an app key, or "calendar:" and the event id
  std::string name;    // the app's name; empty for a calendar card
  std::string source;  // "mic" or "calendar"
  std::optional<EventSummary> event;
  bool operator==(const CardPayload&) const = default;
};

inline constexpr std::string_view kCalendarKeyPrefix = "calendar:";

// {"kind", "key", "name", "source", "event"} in that order.
nlohmann::ordered_json to_json(const CardPayload& payload);

// The payload of the card page's "detect:start", "detect:not-now", "detect:closed" and "detect:mute".
struct CardEvent {
  std::string key;
  std::string name;                     // empty when missing
  std::optional<std::string> event_id;  // missing or null: no event
  bool operator==(const CardEvent&) const = default;
};

// None when the text is not a JSON object with a text "key" (and, when present, a text "name" and a
// text or null "eventId").
std::optional<CardEvent> parse_card_event(std::string_view json);

}  // namespace detect
