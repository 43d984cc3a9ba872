#pragma once

#include <atomic>

namespace login {

// Sign-in's state for the whole process.
struct LoginState {
  // Set by `login_cancel`; a single flag without a lock that the sign-in thread reads.
  std::atomic<bool> cancel{false};
};

}  // namespace login
