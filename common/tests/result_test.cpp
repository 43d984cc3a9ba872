/*
 * Checks that a Result holds either a value or an error, and that ZEMLY_TRY yields the value or
 * returns the error from the enclosing function. The digit helpers call each other so that an
 * error has a call to cross.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

common::Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return common::err("not a digit");
  return c - '0';
}

common::Result<int, std::string> sum_of_digits(char a, char b) {
  int x = ZEMLY_TRY(parse_digit(a));
  int y = ZEMLY_TRY(parse_digit(b));
  return x + y;
}

common::Result<void, std::string> check_digit(char c) {
  // The digit is dropped; only an error matters, and it passes from a Result<int> into a
  // Result<void>.
  ZEMLY_TRY(parse_digit(c));
  return {};
}

TEST(Result, CarriesTheValueOrTheError) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit");
}

TEST(Result, TryPassesTheFirstErrorOnAndTheValuesThrough) {
  EXPECT_EQ(*sum_of_digits('3', '4'), 7);
  EXPECT_EQ(sum_of_digits('3', '?').error(), "not a digit");
  EXPECT_TRUE(check_digit('1').ok());
  EXPECT_EQ(check_digit('a').error(), "not a digit");
}

TEST(Result, MovesValuesThatCannotBeCopied) {
  auto make = []() -> common::Result<std::unique_ptr<int>, std::string> { return std::make_unique<int>(5); };
  // ZEMLY_TRY yields the unique_ptr, and the star in front of it reads the 5.
  auto take = [&]() -> common::Result<int, std::string> { return *ZEMLY_TRY(make()); };
  EXPECT_EQ(*take(), 5);
}

}  // namespace
