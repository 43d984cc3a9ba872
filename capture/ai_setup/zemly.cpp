#include "capture/ai_setup/zemly.h"

#include <string_view>

namespace ai::zemly {
namespace {

std::string without_scheme(std::string_view address) {
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (address.starts_with(scheme)) return std::string(address.substr(scheme.size()));
  }
  return std::string(address);
}

}  // namespace

std::string Config::host() const { return without_scheme(server); }

std::optional<std::string> Config::site_host() const {
  if (!site) return std::nullopt;
  return without_scheme(*site);
}

}  // namespace ai::zemly
