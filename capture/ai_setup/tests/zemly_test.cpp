// The name the hosted account's website goes by.

#include "capture/ai_setup/zemly.h"

#include <gtest/gtest.h>

namespace ai::zemly {
namespace {

// Traces hosts through site_name: "Zemly.ACME.co.uk.:8443/path" loses its path, then port, then
// final dot, and is lower-cased before the suffix lookup. Hosts without a registrable domain, such
// as "co.uk", come back whole.
TEST(SiteName, IsTheRegistrableDomainOfTheWebsitesHost) {
  struct Case {
    const char* host;
    const char* name;
  };
  const Case cases[] = {
      {"zemly.acme.co.uk", "acme.co.uk"},
      {"account.zemly.acme.com.au", "acme.com.au"},
      {"zemly.acme.co.jp", "acme.co.jp"},
      {"account.acme.com", "acme.com"},
      {"acme.com", "acme.com"},
      {"Zemly.ACME.co.uk.:8443/path", "acme.co.uk"},
      {"localhost:8080", "localhost"},
      {"127.0.0.1:8080", "127.0.0.1"},
      {"[::1]:8080", "[::1]"},
      {"co.uk", "co.uk"},
  };
  // A mismatch prints its host, and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(site_name(c.host), c.name) << c.host;
}

}  // namespace
}  // namespace ai::zemly
