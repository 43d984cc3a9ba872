#pragma once

#include "common/result.h"
#include "webshell/ext/transfer.h"

#include <cstdint>
#include <memory>
#include <string>

// The HTTP client the OAuth operations are written against, so tests can put a fake in its place.
namespace oauth::http {

using Headers = webshell::ext::transfer::Headers;
using Request = webshell::ext::transfer::Request;  // its time-outs and redirects are the client's
using Response = webshell::ext::transfer::Response;

struct Failure {
  std::string text;  // the client's own words, e.g. "http: Timeout was reached"
};

using Outcome = common::Result<Response, Failure>;

class Client {
 public:
  virtual ~Client() = default;
  // One exchange; blocks until the answer is read whole or the client's time-out passes.
  virtual Outcome send(const Request& request) = 0;
};

// The largest answer body an OAuth exchange reads: token answers and calendar pages are far smaller.
// A larger answer fails the exchange with "http: the answer is larger than 16777216 bytes".
inline constexpr std::uint64_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The request with the limits every OAuth exchange keeps: 20 s to connect and 20 s in all, no
// redirect followed, an answer of at most kMaxAnswerBytes.
Request bounded(Request request);

// libcurl with the system's root certificates and host-name checks, and the limits of `bounded`. Plain http goes only to the loopback host, and only in a test
// build (where the fakes of the identity providers listen).
std::unique_ptr<Client> platform_client();

}  // namespace oauth::http
