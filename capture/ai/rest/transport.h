#pragma once

#include "capture/login/access.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace router::runtime {
class Runtime;
}

// What the REST generators of both vendors talk through: the HTTP side (one POST, and the pause
// before a retry) and the source of the signed-in user's bearer tokens.
namespace ai::google::rest {

// A posted request's answer: the status and the whole body.
struct Reply {
  std::uint16_t status = 0;
  std::string body;
  bool operator==(const Reply&) const = default;
};

// A post that got no answer: `unreachable` is false when it ran out of time, true for every other
// failure (name resolution, connection, TLS, a broken read).
struct PostFailure {
  bool unreachable = false;
  bool operator==(const PostFailure&) const = default;
};

using Posted = std::variant<Reply, PostFailure>;

class Transport {
 public:
  virtual ~Transport() = default;
  // One POST with "Authorization: Bearer <token>" and "content-type: application/json"; `timeout`
  // bounds the whole request (sending, waiting, reading the body). Blocks its thread.
  virtual Posted post(const std::string& address, const std::string& token, const std::string& body,
                      std::chrono::milliseconds timeout) = 0;
  // Calls `done` once `duration` has passed, on a thread that may block; no thread waits meanwhile.
  virtual void pause(std::chrono::nanoseconds duration, std::function<void()> done) = 0;
};

// The bearer tokens of the AI slot: the sign-in's broker (its `access_token` and
// `mark_needs_sign_in`); the application's is login::access::AppBroker.
using TokenSource = login::access::Broker;

// HTTPS through libcurl with the system's root certificates and host-name checks; no redirects
// followed, answers up to 8 MiB. The pause is a timer of the runtime, after which `done` runs on
// its blocking pool.
class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(router::runtime::Runtime& runtime) : runtime_(runtime) {}
  Posted post(const std::string& address, const std::string& token, const std::string& body,
              std::chrono::milliseconds timeout) override;
  void pause(std::chrono::nanoseconds duration, std::function<void()> done) override;

 private:
  router::runtime::Runtime& runtime_;
};

}  // namespace ai::google::rest
