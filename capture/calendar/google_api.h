#pragma once

#include "capture-core/calendar/model.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two requests of the Google Calendar API v3 the calendar makes, and the reading of their answers.
namespace calendar::google {

// The primary calendar, whose "id" is the account.
std::string account_url();

// The primary calendar's events from t0 − 6 h to t0 + 2 h, one event per recurrence, by start time,
// 50 a page, with only the fields the calendar reads; the page token from the second page on.
std::string events_url(std::int64_t t0, const std::optional<std::string>& page_token);

struct Page {
  std::vector<capture_core::calendar::model::CalendarEvent> events;
  std::optional<std::string> next_page_token;
  std::size_t items = 0;  // the page's items, read or skipped
};

// One page of the event list: items without an id or readable start and end are skipped. A body that
// is not JSON: "events: not json: …".
common::Result<Page> events_from_json(std::string_view body);

// The account of the primary-calendar answer; "primary: …" when there is none.
common::Result<std::string> account_from_json(std::string_view body);

}  // namespace calendar::google
