#pragma once

#include "common/result.h"
#include "webshell/ext/transfer.h"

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

// libcurl with the system's root certificates and host-name checks, a total time-out of 20 s per
// request and no redirects followed. Plain http goes only to the loopback host, and only in a test
// build (where the fakes of the identity providers listen).
std::unique_ptr<Client> platform_client();

}  // namespace oauth::http
