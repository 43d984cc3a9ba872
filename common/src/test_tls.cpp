/*
 * Supplies loopback ports for chosen host and port pairs, and the path of an extra CA file, both
 * from environment variables. All reads go through variable(), which looks at the environment only
 * when ZEMLY_TEST_BUILD is defined; otherwise there are no mappings and no file. The list is
 * parsed again on each call, so a changed variable counts from the next lookup.
 */
#include "common/test_tls.h"

#include <charconv>
#include <cstdlib>

namespace common::test_tls {
namespace {

struct Mapping {
  std::string host;
  std::uint16_t port;
  std::uint16_t loopback_port;
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end check refuses text such as "5x".
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> variable(const char* name) {
#ifdef ZEMLY_TEST_BUILD
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  if (value != nullptr && *value != '\0') return std::string(value);
#else
  (void)name;
#endif
  return std::nullopt;
}

// Entries that do not read as "host:port=loopback-port" are skipped.
std::vector<Mapping> mappings() {
  std::vector<Mapping> result;
  std::optional<std::string> text = variable(kHostsVariable);
  if (!text) return result;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t equals = entry.find('=');
    // In "a.test:443=4001" equals is 10 and colon is 6, which gives "a.test", "443" and "4001".
    std::size_t colon = entry.rfind(':', equals);
    if (equals == std::string_view::npos || colon == std::string_view::npos || colon == 0) continue;
    auto port = parse_port(entry.substr(colon + 1, equals - colon - 1));
    auto loopback = parse_port(entry.substr(equals + 1));
    if (port && loopback) result.push_back({std::string(entry.substr(0, colon)), *port, *loopback});
  }
  return result;
}

}  // namespace

std::optional<std::string> extra_ca_file() { return variable(kCaVariable); }

std::optional<std::uint16_t> loopback_port(std::string_view host, std::uint16_t port) {
  for (const Mapping& mapping : mappings()) {
    // The first entry wins when a pair is listed twice, and the host must match exactly, case
    // included.
    if (mapping.host == host && mapping.port == port) return mapping.loopback_port;
  }
  return std::nullopt;
}

std::vector<std::string> curl_connect_to() {
  std::vector<std::string> entries;
  for (const Mapping& mapping : mappings()) {
    entries.push_back(mapping.host + ":" + std::to_string(mapping.port) + ":127.0.0.1:" +
                      std::to_string(mapping.loopback_port));
  }
  return entries;
}

}  // namespace common::test_tls
