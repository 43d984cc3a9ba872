/*
 * Keeps pairings to one at a time: a Connecting claim guards the flag, and ConnectState owns the
 * thread and joins it before reuse or destruction.
 */
#include "capture/zemly_connect/state.h"

#include <pthread.h>

namespace zemly_connect {

ConnectState::~ConnectState() {
  // Set before the join, which could otherwise last as long as the browser wait.
  cancel = true;
  std::lock_guard lock(mutex_);
  if (worker_.joinable()) worker_.join();
}

void ConnectState::start(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread(std::move(job));
  pthread_setname_np(worker_.native_handle(), "zemly-connect");
}

std::optional<Connecting> Connecting::claim(ConnectState& state) {
  bool idle = false;
  if (!state.connecting.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return std::nullopt;
  return Connecting(state);
}

Connecting::~Connecting() {
  // A moved-from claim holds null and leaves the flag alone.
  if (state_) state_->connecting.store(false, std::memory_order_release);
}

}  // namespace zemly_connect
