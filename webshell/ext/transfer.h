#pragma once

#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTP(S) exchange through libcurl, with explicit time-outs, following redirects only to
// addresses the caller allows. Blocking: run it off the main thread.
namespace webshell::ext::transfer {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds timeout{0};  // whole exchange; 0 = none
  long low_speed_limit = 0;              // bytes a second; 0 = no low-speed abort
  std::chrono::seconds low_speed_time{0};
  int max_redirects = 10;
  std::uint64_t max_body = 0;  // bytes of the answer's body; 0 = no cap. A larger body fails the exchange
  bool use_proxy = true;       // false: the system's proxy settings (the *_proxy variables) are not used
};

struct Response {
  long status = 0;
  std::string url;  // the address that answered, after redirects
  Headers headers;  // names in lower case
  std::string body;
};

struct Hooks {
  // Whether an address may be asked (the first one and every redirect target).
  std::function<common::Result<void>(const std::string& url)> allow;
  // Each piece of the final answer's body as it arrives, with the announced size; answering false
  // aborts. Without it the body is collected into Response::body.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_data;
  // Polled while the exchange runs; true aborts it with "cancelled".
  std::function<bool()> cancelled;
};

// The failure text of an exchange that ran out of time (the connect or the whole-exchange time-out).
inline constexpr char kTimedOut[] = "http: Timeout was reached";

// In a test build, TLS connections also trust the test CA and go to the loopback ports that the test
// environment names (common/test_tls.h); other builds resolve and verify as usual.
common::Result<Response> perform(Request request, const Hooks& hooks);

// Whether a text may be sent as a header's name (an HTTP token) or value (no CR, LF or NUL, which
// would end the header and start another).
bool is_header_name(std::string_view text);
bool is_header_value(std::string_view text);

// The first header of that name (compared without case), if any.
std::optional<std::string> header(const Headers& headers, std::string_view name);

}  // namespace webshell::ext::transfer
