#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calendar {
class Host;
}

// The calendar settings, kept under "settings" in the store "calendar.json".
namespace calendar::settings {

inline constexpr char kStoreFile[] = "calendar.json";

struct CalendarSettings {
  bool prompt_enabled = true;     // the card may offer a capture before a calendar meeting
  bool attach_attendees = false;  // the linked-event record carries the attendees
  bool operator==(const CalendarSettings&) const = default;
};

// The settings in the text of "calendar.json": the defaults when the text is no JSON object or has
// no "settings"; a missing key keeps its default; a key of the wrong type or named twice in
// "settings" makes the whole result the defaults. Other keys are ignored.
CalendarSettings parse(std::string_view text);

// The settings from the file as it is on disk; the defaults when it cannot be read.
CalendarSettings load(Host& host);

// Writes {"promptEnabled","attachAttendees"} under "settings" and saves the store; the store's error
// text when that fails.
std::optional<std::string> save(Host& host, const CalendarSettings& settings);

}  // namespace calendar::settings
