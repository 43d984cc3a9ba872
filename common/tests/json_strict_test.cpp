/*
 * Checks that parse() accepts exactly one valid JSON value and gives the right reason when it
 * refuses the text. The result is a variant, so the tests first ask which alternative it holds and
 * then read the value or the Error. They cover white space, malformed text, repeated keys, numbers
 * too large for a double and the depth limit.
 */
#include "common/json_strict.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using common::json_strict::Error;
using common::json_strict::Limits;
using common::json_strict::parse;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"k":{"k":0}}; the innermost 0 is a plain value and adds no level.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

TEST(JsonStrict, AcceptsOneValueWithJsonWhiteSpaceAround) {
  // The key "a" appears more than once in one of these texts, but in different objects, so it is
  // no duplicate.
  for (std::string text : {"{}", "[1,2]", " 1 ", "\t\"x\"\r\n ", "null", "{\"a\":{\"a\":1},\"b\":{\"a\":2}}",
                           "\"\xc3\xa9\\u00e9\""}) {
    auto parsed = parse(text);
    EXPECT_TRUE(std::holds_alternative<nlohmann::json>(parsed)) << text;
  }
}

TEST(JsonStrict, RefusesWhatIsNotExactlyOneValidValue) {
  struct Case {
    std::string text;
    Error error;
  };
  const Case cases[] = {
      {"", Error::syntax},
      {"   ", Error::syntax},
      {"1 2", Error::syntax},
      {"{\"a\":1} x", Error::syntax},
      {"{\"a\":1}\f", Error::syntax},  // form feed is not JSON white space
      {"\xff", Error::syntax},
      {"\"\xc3\x28\"", Error::syntax},  // broken UTF-8 inside a string
      {"\"\\ud800\"", Error::syntax},   // lone surrogate escape
      {"{", Error::syntax},
      {"{\"a\":1,\"a\":2}", Error::duplicate_key},
      {"[{\"x\":{\"b\":1,\"b\":1}}]", Error::duplicate_key},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    // Stops the test here, as std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.text;
    EXPECT_EQ(std::get<Error>(parsed), c.error) << c.text;
  }
}

// A number beyond a double reads as the largest double of its sign; a token that only starts
// like one is no number at all.
TEST(JsonStrict, NumbersBeyondADouble) {
  struct Case {
    std::string text;
    std::string read;  // the value written back, or "" when the text is refused
  };
  // The refused tokens break the number grammar: "1e400-5" runs on after a complete number,
  // "011e+308" has a leading zero, and "1.e400" has no digit after the point.
  const Case cases[] = {
      {"1e400", "1.7976931348623157e+308"},
      {"[-1E+400,2]", "[-1.7976931348623157e+308,2]"},
      {"{\"x\":9e999}", "{\"x\":1.7976931348623157e+308}"},
      {"1.5e400", "1.7976931348623157e+308"},
      {"1e400-5", ""},
      {"9e999+1", ""},
      {"1e400e", ""},
      {"011e+308", ""},
      {"{\"x\":1e400e}", ""},
      {"[-1e400.5]", ""},
      {"1.e400", ""},
      {"-e400", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    if (c.read.empty()) {
      ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.text;
      EXPECT_EQ(std::get<Error>(parsed), Error::syntax) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(parsed)) << c.text;
      EXPECT_EQ(std::get<nlohmann::json>(parsed).dump(), c.read) << c.text;
    }
  }
}

TEST(JsonStrict, DepthLimitIsExact) {
  for (auto make : {nested_arrays, nested_objects}) {
    // With the default limits 127 levels pass and 128 fail, for arrays and objects alike.
    EXPECT_TRUE(std::holds_alternative<nlohmann::json>(parse(make(127))));
    auto too_deep = parse(make(128));
    ASSERT_TRUE(std::holds_alternative<Error>(too_deep));
    EXPECT_EQ(std::get<Error>(too_deep), Error::too_deep);
  }
  // Three levels pass and four fail, which shows that the bound follows the given limit.
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(parse(nested_arrays(3), Limits{3, false})));
  EXPECT_TRUE(std::holds_alternative<Error>(parse(nested_arrays(4), Limits{3, false})));
}

TEST(JsonStrict, HostileNestingIsRefusedWithoutRecursion) {
  // A parser that recursed for each bracket could exhaust its stack here. The brackets are never
  // closed, yet too_deep is expected and not syntax, so the depth must be judged before the end of
  // the text.
  auto parsed = parse(std::string(1'000'000, '['));
  ASSERT_TRUE(std::holds_alternative<Error>(parsed));
  EXPECT_EQ(std::get<Error>(parsed), Error::too_deep);
}

TEST(JsonStrict, DuplicateKeysMayBeAllowedAndTheLastWins) {
  // The second field of Limits lets repeated keys through, unlike the false used above.
  auto parsed = parse("{\"a\":1,\"a\":2}", Limits{127, true});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(parsed));
  EXPECT_EQ(std::get<nlohmann::json>(parsed)["a"], 2);
}

}  // namespace
