#pragma once

#include <cstddef>

// What the application and its web-process extension (webext/page.cpp) say to each other about large
// event payloads. Each message carries the payload as one in-memory file (bridge/shared_file.h).
namespace webshell::webext {

// Application → page: "(tu)" the page's number and the payload's ticket; the page's bridge gets the
// payload as an ArrayBuffer through __zemlyApart(page, ticket, buffer).
inline constexpr const char* kApart = "webshell:apart";
// Page → application: "(sms)" the event and its target window, if any; the reply's parameters are
// "ms": nothing, or why the event was refused.
inline constexpr const char* kEmit = "webshell:emit";
// No payload is read above this size.
inline constexpr std::size_t kPayloadLimit = std::size_t{1} << 30;

}  // namespace webshell::webext
