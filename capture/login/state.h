#pragma once

#include "capture/login/status.h"

#include <atomic>
#include <mutex>

namespace login {

// The sign-in record.
struct LoginInner {
  status::Status status;
};

// Sign-in's state for the whole process.
class LoginState {
 public:
  // A copy of the sign-in status, taken under the record's lock.
  status::Status status() const {
    std::lock_guard lock(mutex_);
    return inner_.status;
  }

  // Set by `login_cancel`; a single flag without a lock that the sign-in thread reads.
  std::atomic<bool> cancel{false};

 private:
  mutable std::mutex mutex_;
  LoginInner inner_;
};

}  // namespace login
