// The host of a link as a browser reads it; the expected hosts are what a WHATWG URL parser answers.
#include "capture-core/calendar/web_host.h"

#include <gtest/gtest.h>

namespace capture_core::calendar::web_host {
namespace {

TEST(WebHost, IsTheHostABrowserWouldReach) {
  const std::optional<std::string> no_address;
  const struct {
    const char* address;
    std::optional<std::string> host;
  } cases[] = {
      // A backslash ends the authority of a web address, so what follows is path, not host.
      {"https://evil.example\\@zoom.us/", "evil.example"},
      {"https://teams.microsoft.com\\@evil.example", "teams.microsoft.com"},
      // Credentials end at the last "@"; a query or fragment ends the authority first.
      {"https://zoom.us@evil.example/j/1", "evil.example"},
      {"https://a@b@zoom.us/", "zoom.us"},
      {"https://user:pw@acme.zoom.us/j/1", "acme.zoom.us"},
      {"https://evil.example?@zoom.us", "evil.example"},
      {"https://evil.example#@zoom.us", "evil.example"},
      {"https://zoom.us#@evil.example", "zoom.us"},
      {"https://evil.example%5C@zoom.us/", "zoom.us"},
      // Any slashes, or none, before the authority of a web address.
      {"https:zoom.us/j/1", "zoom.us"},
      {"https:/zoom.us/j/1", "zoom.us"},
      {"https:\\\\zoom.us\\j\\1", "zoom.us"},
      {"https:///zoom.us/j/1", "zoom.us"},
      // Case, spaces at the ends, tabs and line breaks inside, percent escapes and wide letters.
      {"HTTPS://ACME.Zoom.US/j/1", "acme.zoom.us"},
      {"  https://zoom.us/j/1\n ", "zoom.us"},
      {"https://zo\tom.us/j/1", "zoom.us"},
      {"https://zoom%2eus/j/1", "zoom.us"},
      {"https://\xef\xbd\x9a\xef\xbd\x8f\xef\xbd\x8f\xef\xbd\x8d\xef\xbc\x8e\xef\xbd\x95\xef\xbd\x93/j/1", "zoom.us"},
      {"https://b\xc3\xbc" "cher.example/", "xn--bcher-kva.example"},
      {"https://zoom.us./j/1", "zoom.us."},
      // Ports.
      {"https://zoom.us:443/j/1", "zoom.us"},
      {"https://zoom.us:/j/1", "zoom.us"},
      {"https://zoom.us:99999/j/1", no_address},
      {"https://zoom.us:8x/j/1", no_address},
      // Numbers at the end make an IPv4 address, or nothing.
      {"https://0x7f.1/", "127.0.0.1"},
      {"https://zoom.us.1/", no_address},
      {"https://[::1]/", "[::1]"},
      // Not an address, or no host.
      {"https://zo<om.us/", no_address},
      {"https://user@/x", no_address},
      {"https://", no_address},
      {"//zoom.us/j/1", no_address},
      {"not a url", no_address},
      {"", no_address},
      {"zoommtg://zoom.us/join?confno=1", "zoom.us"},
      {"zoommtg:zoom.us/join", ""},
      {"mailto:ann@zoom.us", ""},
      {"file://zoom.us/j/1", ""},  // a file address reaches no server (a browser names zoom.us here)
  };
  for (const auto& c : cases) EXPECT_EQ(host_of(c.address), c.host) << c.address;
}

}  // namespace
}  // namespace capture_core::calendar::web_host
