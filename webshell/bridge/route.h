#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell::bridge {

// What a request to zemly://localhost asks for, from its method and path.
namespace route {

struct Asset {
  std::string path;  // decoded
};
// POST /__ipc/<command> or /__ipc/<extension>|<command>
struct Command {
  std::string extension;  // empty for the application's own commands
  std::string name;
};
// POST /__bus/emit: an event from the page (name and target in headers, payload in the body)
struct Emit {};
// POST /__bus/open: the page's bridge starts reading its mailbox
struct Open {};
// POST /__bus/poll: wait for the page's next frames
struct Poll {};

}  // namespace route

using Route = std::variant<route::Asset, route::Command, route::Emit, route::Open, route::Poll>;

// Nothing for a path that is not valid percent-encoding or an internal path with the wrong method.
std::optional<Route> parse_route(std::string_view method, std::string_view path);

// "%7C" → "|"; nothing for a broken escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace webshell::bridge
