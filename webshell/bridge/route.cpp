/*
 * Turns a request's method and path into one typed route. The two internal prefixes are tried
 * first and demand POST; a path with neither becomes an asset. Command names and asset paths go
 * through percent_decode, whose failure makes the whole route fail, while bus names are compared
 * as written.
 */
#include "bridge/route.h"

namespace webshell::bridge {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the '%': for "%4", 0 + 2 >= 2 holds and the escape is broken.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // For "%7C", high is 7 and low is 12, giving 7 * 16 + 12 = 124, the '|'.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::optional<Route> parse_route(std::string_view method, std::string_view path) {
  constexpr std::string_view kIpc = "/__ipc/";
  constexpr std::string_view kBus = "/__bus/";
  const bool post = method == "POST";
  if (path.starts_with(kIpc)) {
    auto name = percent_decode(path.substr(kIpc.size()));
    if (!post || !name) {
      return std::nullopt;
    }
    route::Command command;
    // Splitting comes after decoding, so an escaped bar separates too; only the first one counts,
    // and later bars stay in the name.
    if (auto bar = name->find('|'); bar != std::string::npos) {
      command.extension = name->substr(0, bar);
      command.name = name->substr(bar + 1);
    } else {
      command.name = std::move(*name);
    }
    return command;
  }
  if (path.starts_with(kBus)) {
    auto what = path.substr(kBus.size());
    if (!post) return std::nullopt;
    if (what == "emit") return route::Emit{};
    if (what == "open") return route::Open{};
    if (what == "poll") return route::Poll{};
    return std::nullopt;
  }
  auto decoded = percent_decode(path);
  if (!decoded) {
    return std::nullopt;
  }
  return route::Asset{std::move(*decoded)};
}

}  // namespace webshell::bridge
