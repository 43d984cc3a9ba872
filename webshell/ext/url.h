#pragma once

#include "common/result.h"

#include <string>
#include <string_view>

// Parsing of absolute addresses: the checks of the extensions compare parsed parts, never raw text.
namespace webshell::ext::url {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for addresses without an authority ("mailto:…")
  std::string text;    // the address as given
};

// Parses an absolute address. http and https addresses must carry a host.
common::Result<Url> parse(std::string_view text);

// Resolves a redirect target (absolute or relative) against the address it came from.
common::Result<std::string> resolve(std::string_view base, std::string_view reference);

// True for the names of the loopback host that the scopes allow over plain http.
bool is_loopback_host(std::string_view host);

// The address's scheme, host and port as "scheme://host:port", in lower case with the scheme's
// default port filled in; "" when it has no host or does not parse.
std::string origin(std::string_view address);

// True when both addresses share scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace webshell::ext::url
