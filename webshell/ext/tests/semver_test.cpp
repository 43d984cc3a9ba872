/*
 * Pins down how versions are ordered and parsed: the first test compares neighbours of an
 * ascending list in both directions, the second feeds in texts that parse must refuse.
 */
#include "webshell/ext/semver.h"

#include <gtest/gtest.h>

namespace webshell::ext::semver {
namespace {

TEST(Semver, OrdersByPrecedence) {
  // Each version ranks strictly below the next one.
  const char* ascending[] = {"0.1.0",       "0.1.1",       "0.2.0",      "0.10.0",     "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",       "2.0.0"};
  // As plain text, 0.10.0 would sort before 0.2.0 and beta.11 before beta.2, so these pairs prove
  // that numbers are compared as numbers.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(compare(*parse(ascending[i]), *parse(ascending[i + 1])), 0);
    EXPECT_GT(compare(*parse(ascending[i + 1]), *parse(ascending[i])), 0);
  }
  // Build metadata after the plus sign carries no weight in the ordering.
  EXPECT_EQ(compare(*parse("1.2.3+build.5"), *parse("1.2.3")), 0);
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                           "1.2.3-a..b", " 1.2.3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text).ok());
  }
}

}  // namespace
}  // namespace webshell::ext::semver
