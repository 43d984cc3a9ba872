#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ai::zemly {

// The hosted account service: its live server and, optionally, the account's website.
struct Config {
  std::string server;                // "https://<host>", lower-cased
  std::optional<std::string> site;   // same form

  // The server address without its leading "https://" (or "http://"); unchanged without either.
  std::string host() const;
  // The same for the website; nothing when the setup names none.
  std::optional<std::string> site_host() const;
};

// The name a website goes by, from its host (port and path dropped, lower case): the registrable
// domain the public suffix list gives ("acme.co.uk" for "zemly.acme.co.uk"), or the whole host when
// it has none (an IP address, "localhost", a public suffix itself).
std::string site_name(std::string_view site_host);

}  // namespace ai::zemly
