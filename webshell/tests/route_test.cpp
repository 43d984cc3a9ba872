/*
 * Feeds method and path pairs to parse_route and compares the results as text. describe flattens
 * the optional variant into one string, so a table row can state the route's kind and its fields
 * together.
 */
#include <gtest/gtest.h>

#include "bridge/route.h"

namespace webshell::bridge {
namespace {

struct RouteCase {
  const char* method;
  const char* path;
  // What the route should be: "asset:<path>", "command:<extension>|<name>", "emit", "open", "poll", "none".
  const char* expected;
};

std::string describe(const std::optional<Route>& route) {
  // An empty optional is a refused request.
  if (!route) return "none";
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        // Each constexpr branch compiles its field access only for the alternative that has those
        // fields; what matches none of them falls through to "poll".
        if constexpr (std::is_same_v<T, route::Asset>) return "asset:" + r.path;
        if constexpr (std::is_same_v<T, route::Command>) return "command:" + r.extension + "|" + r.name;
        if constexpr (std::is_same_v<T, route::Emit>) return "emit";
        if constexpr (std::is_same_v<T, route::Open>) return "open";
        return "poll";
      },
      *route);
}

TEST(RouteTest, ParsesEveryKindOfRequest) {
  // Escapes are decoded before a command is split: "fs%7Cread_text_file" becomes
  // "fs|read_text_file" and gives extension "fs". A name without a bar has an empty extension,
  // hence "command:|set_busy". Cut-off or non-hex escapes refuse the whole request, and a GET on a
  // command or bus path gives none instead of an asset.
  const RouteCase cases[] = {
      {"GET", "/", "asset:/"},
      {"GET", "/assets/index-3_24.js", "asset:/assets/index-3_24.js"},
      {"GET", "/a%20b.png", "asset:/a b.png"},
      {"GET", "/bad%2", "none"},
      {"GET", "/bad%zz", "none"},
      {"POST", "/__ipc/set_busy", "command:|set_busy"},
      {"POST", "/__ipc/Set_Busy", "command:|Set_Busy"},
      {"POST", "/__ipc/fs%7Cread_text_file", "command:fs|read_text_file"},
      {"POST", "/__ipc/fs|read_text_file", "command:fs|read_text_file"},
      {"POST", "/__ipc/a%7Cb%7Cc", "command:a|b|c"},
      {"POST", "/__ipc/%E2%9C%93", "command:|\xE2\x9C\x93"},
      {"POST", "/__ipc/broken%", "none"},
      {"GET", "/__ipc/set_busy", "none"},
      {"POST", "/__bus/emit", "emit"},
      {"POST", "/__bus/open", "open"},
      {"POST", "/__bus/poll", "poll"},
      {"GET", "/__bus/poll", "none"},
      {"POST", "/__bus/other", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_route(c.method, c.path)), c.expected) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace webshell::bridge
