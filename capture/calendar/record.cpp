/*
 * Turns an event into the JSON record kept with a meeting. Absent values are written as null so
 * the keys stay the same from record to record; only the attendee list depends on the caller's
 * choice. The ordered JSON type keeps the keys in the order they are assigned below.
 */
#include "capture/calendar/record.h"

#include "capture-core/calendar/rfc3339.h"

namespace calendar::record {
namespace {

namespace model = capture_core::calendar::model;
using nlohmann::ordered_json;

ordered_json or_null(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

ordered_json record_of(const model::CalendarEvent& event, bool attach_attendees) {
  ordered_json out;
  out["provider"] = model::word_of(model::Provider::Google);
  out["id"] = event.id;
  out["title"] = event.title;
  out["start"] = capture_core::calendar::rfc3339::fmt_rfc3339(event.start);
  out["end"] = capture_core::calendar::rfc3339::fmt_rfc3339(event.end);
  // Assigned first so the key exists, in this place, even without a conference; the later
  // assignment replaces the value and keeps the position.
  out["conference"] = nullptr;
  if (event.conference) {
    ordered_json conference;
    conference["kind"] = model::word_of(event.conference->kind);
    conference["url"] = event.conference->url;
    out["conference"] = std::move(conference);
  }
  out["link"] = or_null(event.link);
  out["organizer"] = or_null(event.organizer);
  if (attach_attendees) {
    // Starts as an array, so an event with no other attendees gives [] and not null.
    ordered_json attendees = ordered_json::array();
    for (const auto& attendee : event.attendees) {
      if (attendee.is_self) continue;
      ordered_json entry;
      entry["email"] = attendee.email;
      entry["name"] = or_null(attendee.name);
      entry["response"] = model::word_of(attendee.response);
      attendees.push_back(std::move(entry));
    }
    out["attendees"] = std::move(attendees);
  }
  return out;
}

}  // namespace calendar::record
