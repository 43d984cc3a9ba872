#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The time texts of storage sync, independent of the locale: RFC 3339 in and out, and the HTTP date.
namespace meeting_storage::times {

// An RFC 3339 date-time with a zone ("Z" or an offset) as Unix seconds, fractions dropped.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// Unix seconds as RFC 3339 in UTC, whole seconds, ending in "Z" (2026-03-04T09:15:02Z).
std::string rfc3339(std::int64_t seconds);

// Unix seconds as an HTTP date with English names (Wed, 04 Mar 2026 09:15:02 GMT); an instant outside
// the calendar's range formats as the epoch.
std::string http_date(std::int64_t seconds);

// The current time in whole Unix seconds, 0 when the clock is before the epoch.
std::int64_t now_seconds();

}  // namespace meeting_storage::times
