#include "capture/ai_setup/zemly.h"

#include <libpsl.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace ai::zemly {
namespace {

struct PslFree {
  void operator()(psl_ctx_t* context) const { psl_free(context); }
};

// The public suffix list: the newer of the library's own and the system's copy, read once; only
// read from then on.
const psl_ctx_t* suffixes() {
  static const std::unique_ptr<psl_ctx_t, PslFree> context(psl_latest(nullptr));
  return context.get();
}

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

std::string site_name(std::string_view site_host) {
  std::string host(site_host.substr(0, site_host.find_first_of("/?#")));
  // The port goes; an IPv6 address keeps its brackets and the colons inside them.
  host = host.substr(0, host.starts_with('[') ? host.find(']') + 1 : host.find(':'));
  if (host.ends_with('.')) host.pop_back();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // An IP address names no domain: the list would take its last numbers for one.
  const bool address = host.starts_with('[') || host.find_first_not_of("0123456789.") == std::string::npos;
  const char* registrable = suffixes() && !address ? psl_registrable_domain(suffixes(), host.c_str()) : nullptr;
  return registrable ? std::string(registrable) : host;
}

}  // namespace ai::zemly
