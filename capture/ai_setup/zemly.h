#pragma once

#include <optional>
#include <string>

namespace ai::zemly {

// The hosted account service: its live server and, optionally, the account's website.
struct Config {
  std::string server;                // "https://<host>" exactly as written
  std::optional<std::string> site;   // same form, as written

  // The server address without its leading "https://" (or "http://"); unchanged without either.
  std::string host() const;
  // The same for the website; nothing when the setup names none.
  std::optional<std::string> site_host() const;
};

}  // namespace ai::zemly
