/*
 * Builds the two request addresses and turns the JSON answers into the calendar's own event model.
 * An answer is parsed once, then small readers pick out typed fields and treat a missing key and a
 * value of the wrong type alike. One unreadable item is therefore skipped while the rest of its
 * page survives; only a body that does not parse, or an account answer without an id, becomes an
 * error. Nothing here sends a request or keeps state between calls.
 */
#include "capture/calendar/google_api.h"

#include "capture/oauth/endpoint.h"
#include "capture/oauth/token.h"
#include "capture-core/calendar/conference.h"
#include "capture-core/calendar/rfc3339.h"

#include "common/json_strict.h"
#include "common/text.h"

#include <nlohmann/json.hpp>

namespace calendar::google {
namespace {

namespace model = capture_core::calendar::model;
namespace rfc3339 = capture_core::calendar::rfc3339;
using nlohmann::json;

constexpr char kApiOrigin[] = "https://www.googleapis.com";
// Seconds around t0: with t0 = 100000 the window runs from 78400 to 107200.
constexpr std::int64_t kBack = 21'600;
constexpr std::int64_t kAhead = 7'200;
// The answer holds only the fields named here, so a field newly read in event_of must be added to
// this list too or it will always look absent.
constexpr char kFields[] =
    "nextPageToken,items(id,status,summary,start,end,attendees(email,displayName,self,optional,responseStatus),"
    "hangoutLink,conferenceData(entryPoints(entryPointType,uri)),transparency,eventType,location,description,"
    "htmlLink,organizer(email))";

std::string api_origin() { return oauth::endpoint::origin(kApiOrigin, "ZEMLY_TEST_CALENDAR_ORIGIN"); }

std::string parse_message(common::json_strict::Error error) {
  switch (error) {
    case common::json_strict::Error::too_deep: return "nested too deep";
    case common::json_strict::Error::duplicate_key: return "a key given twice";
    case common::json_strict::Error::syntax: break;
  }
  return "syntax error";
}

// The lead tells the two requests apart in the error text, as in "events: not json: nested too
// deep".
common::Result<json> parse(std::string_view body, const std::string& lead) {
  auto parsed = common::json_strict::parse(body, {.allow_duplicate_keys = true});
  if (auto* error = std::get_if<common::json_strict::Error>(&parsed)) return common::err(lead + parse_message(*error));
  return std::move(std::get<json>(parsed));
}

// The pointer refers into the given object and is valid only while that object lives. A key
// holding JSON null gives a non-null pointer, so callers still check the type.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_of(const json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_true(const json& object, const char* key) {
  const auto* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// Start and end share this form; all_day records that the value came from a date and not from a
// date-time.
struct Time {
  std::int64_t seconds = 0;
  bool all_day = false;
};

// A date-time that must parse when it is a string; only otherwise a date.
std::optional<Time> time_of(const json& item, const char* key) {
  const auto* when = member(item, key);
  if (!when) return std::nullopt;
  if (const auto date_time = text_of(*when, "dateTime")) {
    const auto seconds = rfc3339::parse_rfc3339(*date_time);
    // No fallback to "date" here: a date-time string that fails to parse makes the whole item
    // unreadable.
    if (!seconds) return std::nullopt;
    return Time{*seconds, false};
  }
  const auto date = text_of(*when, "date");
  const auto seconds = date ? rfc3339::parse_date(*date) : std::nullopt;
  if (!seconds) return std::nullopt;
  return Time{*seconds, true};
}

// A missing type counts as Default, while a type not known here becomes Other, so new provider
// values do not pass for ordinary events.
model::EventType type_of(const json& item) {
  const auto type = text_of(item, "eventType");
  if (!type || *type == "default") return model::EventType::Default;
  if (*type == "outOfOffice") return model::EventType::OutOfOffice;
  if (*type == "focusTime") return model::EventType::FocusTime;
  if (*type == "workingLocation") return model::EventType::WorkingLocation;
  return model::EventType::Other;
}

model::AttendeeResponse response_of(const json& attendee) {
  // Stays optional on purpose: an empty optional equals none of the words, so a missing answer
  // ends as NeedsAction, as does an unknown word.
  const auto response = text_of(attendee, "responseStatus");
  if (response == "accepted") return model::AttendeeResponse::Accepted;
  if (response == "declined") return model::AttendeeResponse::Declined;
  if (response == "tentative") return model::AttendeeResponse::Tentative;
  return model::AttendeeResponse::NeedsAction;
}

std::vector<model::Attendee> attendees_of(const json& item) {
  std::vector<model::Attendee> out;
  const auto* list = member(item, "attendees");
  if (!list || !list->is_array()) return out;
  for (const auto& entry : *list) {
    auto email = text_of(entry, "email");
    // The email is the one field an attendee must have; without it the entry is left out and the
    // others are still read.
    if (!email) continue;
    out.push_back({std::move(*email), text_of(entry, "displayName"), is_true(entry, "self"), is_true(entry, "optional"),
                   response_of(entry)});
  }
  return out;
}

std::vector<std::string> video_entry_points(const json& item) {
  std::vector<std::string> out;
  const auto* data = member(item, "conferenceData");
  // Looked up in steps because conferenceData may be absent; member() itself copes with a value
  // that is not an object.
  const auto* points = data ? member(*data, "entryPoints") : nullptr;
  if (!points || !points->is_array()) return out;
  for (const auto& point : *points) {
    auto uri = text_of(point, "uri");
    // Only video entries with an address are kept, in the provider's order; entries of other types
    // are passed over.
    if (text_of(point, "entryPointType") == "video" && uri) out.push_back(std::move(*uri));
  }
  return out;
}

std::optional<model::CalendarEvent> event_of(const json& item) {
  auto id = text_of(item, "id");
  const auto start = time_of(item, "start");
  const auto end = time_of(item, "end");
  // The id and both times are required; everything below has a fallback or stays empty.
  if (!id || !start || !end) return std::nullopt;
  model::CalendarEvent event;
  event.id = std::move(*id);
  event.start = start->seconds;
  // Taken from the start alone; the end's own all_day flag is not looked at.
  event.all_day = start->all_day;
  event.end = end->seconds;
  const auto summary = text_of(item, "summary");
  // The trimmed title is a view into summary, so summary has to stay alive until the title is
  // copied into the event. A summary of only blanks trims to nothing and gets the same placeholder
  // as a missing one.
  const auto title = summary ? common::text::trim(*summary) : std::string_view();
  event.title = title.empty() ? "(no title)" : std::string(title);
  // Cancelled and transparent events are kept and only flagged, leaving it to the users of the
  // list to pass over them.
  event.cancelled = text_of(item, "status") == "cancelled";
  event.transparent = text_of(item, "transparency") == "transparent";
  event.event_type = type_of(item);
  event.attendees = attendees_of(item);
  // All four possible sources of a meeting link are handed over together, so the choice between
  // them is made in one place.
  event.conference = capture_core::calendar::conference::conference_of(
      text_of(item, "hangoutLink"), video_entry_points(item), text_of(item, "location"), text_of(item, "description"));
  const auto* organizer = member(item, "organizer");
  event.organizer = organizer ? text_of(*organizer, "email") : std::nullopt;
  event.link = text_of(item, "htmlLink");
  return event;
}

}  // namespace

std::string account_url() { return api_origin() + "/calendar/v3/calendars/primary"; }

// The window depends on t0 alone, so all pages of one sync must be asked for with the same t0;
// only the page token changes. The API accepts ordering by start time only together with
// singleEvents.
std::string events_url(std::int64_t t0, const std::optional<std::string>& page_token) {
  oauth::token::Pairs query{{"timeMin", rfc3339::fmt_rfc3339(t0 - kBack)},
                            {"timeMax", rfc3339::fmt_rfc3339(t0 + kAhead)},
                            {"singleEvents", "true"},
                            {"orderBy", "startTime"},
                            {"maxResults", "50"},
                            {"fields", kFields}};
  if (page_token) query.emplace_back("pageToken", *page_token);
  return api_origin() + "/calendar/v3/calendars/primary/events?" + oauth::token::form_body(query);
}

common::Result<Page> events_from_json(std::string_view body) {
  const auto page = ZEMLY_TRY(parse(body, "events: not json: "));
  Page out;
  out.next_page_token = text_of(page, "nextPageToken");
  const auto* items = member(page, "items");
  // A missing list is an empty page and no error, and its page token is still returned so that
  // paging can go on.
  if (!items || !items->is_array()) return out;
  // Counted before reading: a page of 50 items with 3 unreadable gives items = 50 and 47 events.
  out.items = items->size();
  for (const auto& item : *items) {
    if (auto event = event_of(item)) out.events.push_back(std::move(*event));
  }
  return out;
}

// An id of the wrong type is reported just like a missing one.
common::Result<std::string> account_from_json(std::string_view body) {
  const auto parsed = ZEMLY_TRY(parse(body, "primary: "));
  auto id = text_of(parsed, "id");
  if (!id) return common::err(std::string("primary: no id"));
  return std::move(*id);
}

}  // namespace calendar::google
