/*
 * Converts between Unix seconds and the RFC 3339 and HTTP date texts with integer arithmetic
 * alone, so neither the locale nor the time zone of the machine matters. Parsing reads digits at
 * fixed positions, checks their ranges and turns the date into a day count. Formatting goes the
 * other way: split() separates day and time of day, and the day count becomes a date again. The
 * two day conversions are inverses and must be changed together.
 */
#include "capture/meeting_storage/times.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace meeting_storage::times {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count with the year before, so a leap day is the last day of its year.
  y -= m <= 2;
  // Rounds down for negative years too; a 400-year era has 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March = 0. For 2026-03-04, doy is 3, doe 9499 and era 5, which gives 730485
  // + 9499 - 719468 = 20516.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing: for day 20516, doe is 9499 and (9499 - 6) / 365 gives
  // year 26 of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits at `at`.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Also what lets callers index the text up to the last digit read.
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

constexpr std::int64_t kSecondsPerDay = 86400;
// Years 0000 to 9999: what the four-digit formats can show.
constexpr std::int64_t kFirstSecond = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z

struct Split {
  Civil date;
  unsigned hour, minute, second;
  unsigned weekday;  // 0 = Sunday
};

Split split(std::int64_t seconds) {
  // Keeps the year within four digits, which the fixed buffers of the formatters count on.
  if (seconds < kFirstSecond || seconds > kLastSecond) seconds = 0;
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so -1 gives day 0 and rest -1; this makes it day -1 and 86399,
  // the last second of 1969.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const auto in_day = static_cast<unsigned>(rest);
  // 1970-01-01 was a Thursday.
  const auto weekday = static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
  return {civil_from_days(days), in_day / 3600, in_day / 60 % 60, in_day % 60, weekday};
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // date-time = YYYY-MM-DD ("T" | "t") hh:mm:ss [.frac] ("Z" | "z" | ("+" | "-") hh:mm)
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The seconds were read at 17 and 18, so these positions exist.
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  // The month is checked before days_in_month() uses it. Second 60 is let through for leap seconds
  // and counts as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point needs at least one digit after it.
    if (at == start) return std::nullopt;
  }
  // A text without a zone is refused, not taken as UTC.
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || text[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // Local time is ahead of UTC for "+", hence the subtraction at the end: 10:15:02+01:00 becomes
    // 09:15:02Z.
    offset = (text[at] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Nothing may follow the zone.
  if (at != text.size()) return std::nullopt;
  return days_from_civil(*year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second - offset;
}

std::string rfc3339(std::int64_t seconds) {
  const Split s = split(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(s.date.year),
                s.date.month, s.date.day, s.hour, s.minute, s.second);
  return text;
}

std::string http_date(std::int64_t seconds) {
  // Fixed English names, where strftime would follow the locale.
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Split s = split(seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02u:%02u:%02u GMT", kDays[s.weekday], s.date.day,
                kMonths[s.date.month - 1], static_cast<long long>(s.date.year), s.hour, s.minute, s.second);
  return text;
}

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace meeting_storage::times
