#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The calendar's times as text: RFC 3339 date-times with a zone (as the calendar API sends them), the
// plain dates of all-day events, and the UTC form the calendar writes.
namespace capture_core::calendar::rfc3339 {

// "2024-02-29T10:00:00.250+02:00" → the Unix seconds of that instant, the fraction dropped. The zone
// ("Z" or "±hh:mm") is required; "T" and "Z" may be lower case; a leap second reads as :59.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// "2024-02-29" → that day's midnight UTC. The text is split at "-" into year (0 to 9999), month and
// a day that exists in that month; each a decimal number, "+" allowed before it; further parts are
// ignored.
std::optional<std::int64_t> parse_date(std::string_view text);

// The UTC date-time with seconds and "Z", e.g. "1970-01-01T00:00:00Z"; an instant outside the years
// 0000 to 9999 gives "1970-01-01T00:00:00Z".
std::string fmt_rfc3339(std::int64_t seconds);

}  // namespace capture_core::calendar::rfc3339
