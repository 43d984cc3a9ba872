/*
 * Checks the conversions against fixed Unix seconds, so an error shared by parser and formatter
 * cannot cancel out. The parsing tables mix accepted spellings with near misses that must give
 * nothing, and the formatter is tried at both ends of its range.
 */
#include "capture-core/calendar/rfc3339.h"

#include <gtest/gtest.h>

namespace capture_core::calendar::rfc3339 {
namespace {

// Four rows name one instant, 1,709,200,800: 05:30 at -04:30 is 10:00 UTC, and .999 is cut off,
// not rounded up.
TEST(Rfc3339Test, ParsesZonesAndDropsFractions) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T10:00:00Z", 1'709'200'800},
      {"2024-02-29T12:00:00+02:00", 1'709'200'800},
      {"2024-02-29T05:30:00.999-04:30", 1'709'200'800},
      {"2024-02-29t10:00:00.5z", 1'709'200'800},
      {"2023-12-31T23:59:60Z", 1'704'067'199},
      {"1969-12-31T23:59:59Z", -1},
      {"2023-02-29T10:00:00Z", std::nullopt},
      {"2024-04-31T10:00:00Z", std::nullopt},
      {"2024-02-29T10:00:00", std::nullopt},
      {"2024-02-29T24:00:00Z", std::nullopt},
      {"2024-02-29T10:00:00.Z", std::nullopt},
      {"2024-02-29T10:00:00+0200", std::nullopt},
      {"2024-02-29 10:00:00Z", std::nullopt},
      {"2024-02-29T10:00:00Zjunk", std::nullopt},
      {"2024-02-29", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.seconds) << c.text;
}

// The years 2000 and 1900 cover both century rules. "10000-01-01" reads as numbers and fails on
// the year range, while "2024--02-10" fails because its second part is empty.
TEST(Rfc3339Test, ParsesDatesWithRealMonthLengths) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2024-02-29", 1'709'164'800},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2000-02-29", 951'782'400},
      {"1900-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-12-31", 1'735'603'200},
      {"+2024-+2-+29", 1'709'164'800},
      {"2024-2-29-extra", 1'709'164'800},
      {"10000-01-01", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-02", std::nullopt},
      {"2024--02-10", std::nullopt},
      {"2024-02-1x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.text), c.seconds) << c.text;
}

TEST(Rfc3339Test, FormatsUtcWithinTheFourDigitYears) {
  EXPECT_EQ(fmt_rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(fmt_rfc3339(*parse_date("2024-02-29")), "2024-02-29T00:00:00Z");
  // Adding 3599 brings minute and second to 59 without reaching the next hour.
  EXPECT_EQ(fmt_rfc3339(1'709'200'800 + 3599), "2024-02-29T10:59:59Z");
  EXPECT_EQ(fmt_rfc3339(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(fmt_rfc3339(-62'167'219'200), "0000-01-01T00:00:00Z");
  EXPECT_EQ(fmt_rfc3339(253'402'300'799), "9999-12-31T23:59:59Z");
  // One second past either end gives the same text as 0, so the result alone does not tell the two
  // apart.
  EXPECT_EQ(fmt_rfc3339(253'402'300'800), "1970-01-01T00:00:00Z");
  EXPECT_EQ(fmt_rfc3339(-62'167'219'201), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace capture_core::calendar::rfc3339
