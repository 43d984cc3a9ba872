/*
 * Makes one blocking HTTPS POST with a bearer token and sorts the outcome in two. An answer of
 * whatever status becomes a Reply for the caller to judge, and a request without an answer becomes
 * a PostFailure that tells a timeout from the rest. The wait before a retry goes through the
 * runtime's timer instead, so it holds no thread.
 */
#include "capture/ai/rest/transport.h"

#include "capture/router/runtime.h"

#include "webshell/ext/transfer.h"
#include "webshell/ext/url.h"

namespace ai::google::rest {
namespace {

namespace transfer = webshell::ext::transfer;

constexpr std::uint64_t kMaxAnswer = 8 * 1024 * 1024;

// Bearer tokens travel over TLS only.
common::Result<void> https_only(const std::string& address) {
  const auto parsed = webshell::ext::url::parse(address);
  if (!parsed || parsed->scheme != "https") return common::err("http: only https addresses are allowed");
  return {};
}

}  // namespace

Posted HttpTransport::post(const std::string& address, const std::string& token, const std::string& body,
                           std::chrono::milliseconds timeout) {
  // A token that would end the header line is never sent.
  if (!transfer::is_header_value(token)) return PostFailure{true};
  transfer::Request request;
  request.method = "POST";
  request.url = address;
  request.headers = {{"Authorization", "Bearer " + token}, {"content-type", "application/json"}};
  request.body = body;
  request.connect_timeout = timeout;
  request.timeout = timeout;
  request.max_redirects = 0;
  request.max_body = kMaxAnswer;
  auto answer = transfer::perform(std::move(request), transfer::Hooks{https_only, {}, {}});
  if (!answer) return PostFailure{answer.error() != transfer::kTimedOut};
  return Reply{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

void HttpTransport::pause(std::chrono::nanoseconds duration, std::function<void()> done) {
  auto& runtime = runtime_;
  // Captures the runtime and not `this`: the transport may be gone when the timer fires, but the
  // runtime must still exist.
  runtime.after(duration, [&runtime, done = std::move(done)] { runtime.spawn_blocking(done); });
}

}  // namespace ai::google::rest
