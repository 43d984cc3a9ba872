#pragma once

#include <optional>
#include <string>
#include <string_view>

// The host of an address as a web browser reads it (the WHATWG URL rules), so that a link is judged by
// where it really leads: "https://evil.example\@zoom.us/" leads to evil.example, "https:zoom.us/j/1" to
// zoom.us.
namespace capture_core::calendar::web_host {

// The host of an absolute address: for the web schemes (http, https, ws, wss, ftp) the domain in ASCII
// lower case (international names in their "xn--" form) or an IPv4 address in dotted decimal; for other
// schemes with an authority its host as written, in ASCII lower case. An empty text for an address
// without a host (including "file:" addresses, which lead to no server); nothing when the address does
// not parse.
std::optional<std::string> host_of(std::string_view address);

}  // namespace capture_core::calendar::web_host
