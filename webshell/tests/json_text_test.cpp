#include <gtest/gtest.h>

#include "bridge/json_text.h"

namespace webshell::bridge {
namespace {

TEST(JsonTextTest, WritesCompactTextAndReplacesBrokenUtf8) {
  EXPECT_EQ(json_text({{"b", 1}, {"a", {true, nullptr}}}), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(json_text("ok \xC3\xA9"), "\"ok \xC3\xA9\"");
  EXPECT_EQ(json_text("bad \xC3("), "\"bad \xEF\xBF\xBD(\"");
}

}  // namespace
}  // namespace webshell::bridge
