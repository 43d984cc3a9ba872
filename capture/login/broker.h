#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

// The bearer tokens of the signed-in user for AI requests and storage uploads. Callers hold a
// Broker: the application's (AppBroker, over the sign-in state) or a fake in their tests
// (testing/fakes/token_source).
namespace login::access {

// The two token slots: the sign-in's own scope used for AI, and the storage scope (Microsoft only).
enum class Slot { Ai = 0, Storage = 1 };

// A cached token: issued to `email`, valid until `expires_at` (seconds since 1970-01-01 UTC).
struct AccessToken {
  std::string token;
  std::string email;
  std::uint64_t expires_at = 0;
  bool operator==(const AccessToken&) const = default;
};

// A token handed to a caller, with the sign-in session it belongs to (for mark_needs_sign_in).
struct Issued {
  std::string token;
  std::string email;
  std::uint64_t session = 0;
  bool operator==(const Issued&) const = default;
};

// Why the AI gets no token.
struct AccessDenied {
  enum class Kind {
    SignedOut,    // no usable sign-in, or it changed while the token was fetched
    NeedsSignIn,  // the user must sign in again
    Offline,      // a transient failure and no earlier token still valid; `text` says what failed
  };
  Kind kind = Kind::SignedOut;
  std::string text;
  bool operator==(const AccessDenied&) const = default;
};

// Why the storage slot gets no token.
struct Denied {
  enum class Kind {
    SignedOut,  // no usable sign-in, or no saved sign-in in the keychain
    NoStorage,  // the sign-in is not a Microsoft one
    Refused,    // the identity service refused the storage scope; `text` is the short reason
    Offline,    // a transient failure and no earlier token still valid; `text` says what failed
    Access,     // the AI slot's refusal, in `access`
  };
  Kind kind = Kind::SignedOut;
  std::string text;
  AccessDenied access{};
  bool operator==(const Denied&) const = default;
};

using AiAnswer = std::variant<Issued, AccessDenied>;
using StorageAnswer = std::variant<Issued, Denied>;

// Hands out bearer tokens. Every call may block while a refresh runs (up to the HTTP client's
// time-out): call it from a task or blocking thread, never from the main thread.
class Broker {
 public:
  virtual ~Broker() = default;
  // A token of the AI slot; `fresh` skips the cache (after the service refused a cached token).
  virtual AiAnswer access_token(bool fresh) = 0;
  // A token of the storage slot; `force` skips the cache.
  virtual StorageAnswer storage_token(bool force) = 0;
  // The service refused `issued` for good: the sign-in of that session needs renewing.
  virtual void mark_needs_sign_in(const Issued& issued, const std::string& reason) = 0;
};

// The outcome of the last refresh of a slot, with the session it belongs to and whether it was an
// earlier token handed out because the refresh failed; a request that waited for it takes it
// over only when it belongs to the same session, and such a fallback only when it is not fresh.
struct Remembered {
  StorageAnswer outcome;
  std::uint64_t session = 0;
  bool fallback = false;
};

// The single refresher of the application: one refresh at a time over both slots, and what each
// slot's last refresh gave.
struct Refresher {
  std::mutex permit;
  std::mutex remembered_mutex;
  std::array<std::optional<Remembered>, 2> remembered;
  std::array<std::atomic<std::uint64_t>, 2> generations{};
};

}  // namespace login::access
