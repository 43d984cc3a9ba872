/*
 * Sends OAuth requests through the transfer layer under fixed limits. send passes each request
 * through bounded and hands allow over as the address check; a transfer error comes back as a
 * Failure with its text unchanged.
 */
#include "capture/oauth/http.h"

#include "webshell/ext/transfer.h"
#include "webshell/ext/url.h"

#include <chrono>

namespace oauth::http {
namespace {

namespace transfer = webshell::ext::transfer;

constexpr std::chrono::seconds kTimeout{20};

common::Result<void> allow(const std::string& address) {
  const auto parsed = webshell::ext::url::parse(address);
  if (!parsed) return common::err("http: " + parsed.error());
  if (parsed->scheme == "https") return {};
#if ZEMLY_TEST_BUILD
  if (parsed->scheme == "http" && webshell::ext::url::is_loopback_host(parsed->host)) return {};
#endif
  return common::err("http: only https addresses are allowed");
}

class CurlClient : public Client {
 public:
  Outcome send(const Request& request) override {
    auto answer = transfer::perform(bounded(request), transfer::Hooks{allow, {}, {}});
    if (!answer) return common::err(Failure{answer.error()});
    return std::move(*answer);
  }
};

}  // namespace

// Works on its own copy: the caller's request stays as it was, and limits set there are
// overwritten, even stricter ones.
Request bounded(Request request) {
  request.connect_timeout = kTimeout;
  request.timeout = kTimeout;
  request.max_redirects = 0;
  request.max_body = kMaxAnswerBytes;
  return request;
}

std::unique_ptr<Client> platform_client() { return std::make_unique<CurlClient>(); }

}  // namespace oauth::http
