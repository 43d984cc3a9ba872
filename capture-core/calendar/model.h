#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The calendar event model: what the calendar keeps of one event of a provider, as the meeting rules,
// the prompter, the card and the linked-event record read it.
namespace capture_core::calendar::model {

enum class Provider { Google };

// "google".
std::string_view word_of(Provider provider);

enum class ConferenceKind { Meet, Zoom, Teams, Webex, Other };

// "meet", "zoom", "teams", "webex" or "other".
std::string_view word_of(ConferenceKind kind);

struct Conference {
  std::string url;
  ConferenceKind kind = ConferenceKind::Other;
  bool operator==(const Conference&) const = default;
};

enum class EventType { Default, OutOfOffice, FocusTime, WorkingLocation, Other };

enum class AttendeeResponse { Accepted, Declined, Tentative, NeedsAction };

// "accepted", "declined", "tentative" or "needsAction".
std::string_view word_of(AttendeeResponse response);

struct Attendee {
  std::string email;
  std::optional<std::string> name;
  bool is_self = false;  // the signed-in user
  bool optional = false;
  AttendeeResponse response = AttendeeResponse::NeedsAction;
  bool operator==(const Attendee&) const = default;
};

struct CalendarEvent {
  std::string id;
  std::string title;        // never empty
  std::int64_t start = 0;   // Unix seconds
  std::int64_t end = 0;     // Unix seconds
  bool all_day = false;     // dates instead of date-times
  bool cancelled = false;
  bool transparent = false;  // shown as free
  EventType event_type = EventType::Default;
  std::vector<Attendee> attendees;
  std::optional<Conference> conference;
  std::optional<std::string> organizer;  // e-mail address
  std::optional<std::string> link;       // the event's page in the calendar's web site
  bool operator==(const CalendarEvent&) const = default;
};

}  // namespace capture_core::calendar::model
