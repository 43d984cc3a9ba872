#pragma once

#include "capture/login/broker.h"
#include "capture/login/host.h"
#include "capture/login/setup.h"
#include "capture/login/status.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace login {

// The sign-in record of the whole application.
struct LoginInner {
  setup::SetupOutcome setup;  // what the setup files say; its `setup` is the company sign-in, if any
  status::Status status;
  std::array<std::optional<access::AccessToken>, 2> cache;  // per token slot
  std::optional<std::string> last_error;
  // The sign-in page's address while a browser sign-in waits that no program could open.
  std::optional<std::string> address;
  // +1 on every setup reload and every result of a browser sign-in: work of an older session is dropped.
  std::uint64_t session = 0;
  // +1 per provider (Google, Microsoft) after each saved sign-in: a late removal sees a newer one.
  std::array<std::uint64_t, 2> saved{};
  // Removals of a saved sign-in that started and have not finished.
  std::uint32_t pending_forgets = 0;
  // A refresh token the provider rotated in this session that is not in the keychain yet (its write
  // waits for the keyring to be unlocked): the next refresh uses it, as the saved one may be spent.
  std::optional<std::string> rotated;
  // The provider whose saved sign-in a removal left in the keychain (a locked keyring that was not
  // unlocked): a later setup import removes it before it reads the sign-in again.
  std::optional<setup::LoginProvider> unremoved;

  const setup::LoginSetup* login_setup() const { return setup.setup ? &*setup.setup : nullptr; }
  void drop_cache() {
    cache = {};
    rotated.reset();
  }
};

// Sign-in's state for the whole process. Lock order: `gate` before `inner_mutex`; `inner_mutex`
// is held only for short sections, never across an emit, keychain, network call or thread start.
class LoginState {
 public:
  explicit LoginState(std::shared_ptr<Host> host);
  // Waits for the sign-in threads, which use this state.
  ~LoginState();
  LoginState(const LoginState&) = delete;
  LoginState& operator=(const LoginState&) = delete;

  Host& host() { return *host_; }

  // A copy of the sign-in status, taken under the record's lock.
  status::Status status() const;

  // Runs the job on a thread of this name. A thread that ends joins the one that ended before it,
  // so at most one ended thread is kept unjoined; the state joins the rest when it goes.
  void spawn(const char* name, std::function<void()> job);

  mutable std::mutex inner_mutex;
  LoginInner inner;
  // Held around every write or removal of a keychain entry of the sign-in's service.
  std::mutex gate;
  // Set by `login_cancel` and `login_sign_out`, read by the browser wait.
  std::atomic<bool> cancel{false};
  // Set when the state goes: ends the keyring waits of its threads, which it then joins.
  std::atomic<bool> ending{false};
  access::Refresher refresher;

 private:
  std::shared_ptr<Host> host_;
  // Called by a spawned thread as its last step.
  void retire(std::thread::id id);

  std::mutex threads_mutex_;
  std::map<std::thread::id, std::thread> running_;
  std::thread ended_;
};

}  // namespace login
