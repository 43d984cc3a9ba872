/*
 * Converts between calendar text and Unix seconds by integer arithmetic alone. Both parsers read
 * digit fields, check the date with valid_date and only then turn it into a day count; the
 * formatter splits the seconds into days and a rest and inverts that count. The check has to come
 * before the conversion, because the day arithmetic tests nothing itself.
 */
#include "capture-core/calendar/rfc3339.h"

#include <cstdio>
#include <vector>

namespace capture_core::calendar::rfc3339 {
namespace {

constexpr std::int64_t kDay = 86'400;

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must already be 1 to 12; valid_date tests it first and
  // short-circuits.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool valid_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, which puts the leap day at the very end of a year; January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the era is 4 and the day of era 135,080, so 4 * 146,097 + 135,080 - 719,468 =
  // 0.
  return era * 146'097 + day_of_era - 719'468;
}

struct Civil {
  std::int64_t year, month, day;
};

Civil civil_from_days(std::int64_t days) {
  days += 719'468;
  // Division truncates toward zero, so a negative count is shifted first to round down to the era
  // it lies in.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t day_of_era = days - era * 146'097;
  // Takes out the leap days before dividing by 365. The last term keeps the final day of an era,
  // 146,096, in year 399; without it the quotient would be 400.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  // Values 10 and 11 are January and February, for which the return below adds back the year that
  // counting from March took off.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Exactly `count` ASCII digits at `at`, advancing past them.
std::optional<std::int64_t> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // The position moves only on success; a failed read leaves it where it was.
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char a, char b = '\0') {
  if (at >= text.size() || (text[at] != a && (b == '\0' || text[at] != b))) return false;
  ++at;
  return true;
}

// A decimal number with an optional leading "+", small enough to compare with a year.
std::optional<std::int64_t> date_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  // Eighteen digits stay below 2^63, so the value cannot overflow in digits.
  if (part.empty() || part.size() > 18) return std::nullopt;
  std::size_t at = 0;
  return digits(part, at, part.size());
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T', 't')) return std::nullopt;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  // Second 60 is accepted in any minute, not just at 23:59.
  if (!valid_date(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    const auto fraction_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == fraction_start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (expect(text, at, 'Z', 'z')) {
    offset = 0;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto offset_hours = digits(text, at, 2);
    if (!offset_hours || !expect(text, at, ':')) return std::nullopt;
    const auto offset_minutes = digits(text, at, 2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    offset = sign * (*offset_hours * 3600 + *offset_minutes * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds_of_day = *hour * 3600 + *minute * 60 + (*second == 60 ? 59 : *second);
  // Local time minus its offset is UTC: 12:00 at +02:00 gives 43,200 - 7,200 = 36,000, which is
  // 10:00.
  return days_from_civil(*year, *month, *day) * kDay + seconds_of_day - offset;
}

std::optional<std::int64_t> parse_date(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  // Stops at three parts, so in "2024-2-29-extra" the third is "29" and the tail is never looked
  // at.
  while (parts.size() < 3) {
    const auto dash = text.find('-', from);
    parts.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  const auto year = date_part(parts[0]);
  const auto month = date_part(parts[1]);
  const auto day = date_part(parts[2]);
  if (!year || !month || !day || !valid_date(*year, *month, *day)) return std::nullopt;
  return days_from_civil(*year, *month, *day) * kDay;
}

std::string fmt_rfc3339(std::int64_t seconds) {
  static constexpr std::int64_t kFirst = -62'167'219'200;  // 0000-01-01T00:00:00Z
  static constexpr std::int64_t kPastLast = 253'402'300'800;  // 10000-01-01T00:00:00Z
  if (seconds < kFirst || seconds >= kPastLast) return "1970-01-01T00:00:00Z";
  std::int64_t days = seconds / kDay;
  std::int64_t rest = seconds % kDay;
  // Before 1970 the remainder is negative: -1 gives day 0 and rest -1, corrected to day -1 and
  // rest 86,399, which prints as 23:59:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  const auto date = civil_from_days(days);
  // Room for six long longs: the fields are in range, but g++ cannot prove it and warns otherwise.
  char out[128];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                static_cast<long long>(date.month), static_cast<long long>(date.day),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return out;
}

}  // namespace capture_core::calendar::rfc3339
