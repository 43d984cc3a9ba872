/*
 * Pins json_text's output for both nlohmann types: compact, with json's keys sorted and
 * ordered_json's left as inserted.
 */
#include <gtest/gtest.h>

#include "bridge/json_text.h"

namespace webshell::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonTextTest, WritesCompactTextAndReplacesBrokenUtf8) {
  EXPECT_EQ(json_text(json{{"b", 1}, {"a", {true, nullptr}}}), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(json_text(ordered_json{{"b", 1}, {"a", {true, nullptr}}}), R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(json_text(json("ok \xC3\xA9")), "\"ok \xC3\xA9\"");
  // 0xC3 opens a two-byte sequence that "(" cannot finish, so U+FFFD (EF BF BD) replaces that byte
  // alone.
  EXPECT_EQ(json_text(json("bad \xC3(")), "\"bad \xEF\xBF\xBD(\"");
  EXPECT_EQ(json_text(ordered_json("bad \xC3(")), "\"bad \xEF\xBF\xBD(\"");
}

}  // namespace
}  // namespace webshell::bridge
