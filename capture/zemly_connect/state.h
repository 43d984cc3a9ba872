#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zemly_connect {

// The hosted account connect's state for the whole process.
class ConnectState {
 public:
  ConnectState() = default;
  // Cancels a running pairing and waits for its thread.
  ~ConnectState();
  ConnectState(const ConnectState&) = delete;
  ConnectState& operator=(const ConnectState&) = delete;

  // Runs the job on the thread "zemly-connect". Only one pairing runs at a time (see `connecting`),
  // so the thread of the one before has done its work and is joined first. A failure to start the
  // thread throws std::system_error.
  void start(std::function<void()> job);

  // True while a pairing runs: set by one compare-and-swap, cleared on every way out of it.
  std::atomic<bool> connecting{false};
  // Set by `zemly_connect_cancel`; cleared when a pairing starts, read by its browser wait.
  std::atomic<bool> cancel{false};

 private:
  std::mutex mutex_;
  std::thread worker_;
};

// Holds `connecting` for one pairing and clears it when it goes.
class Connecting {
 public:
  // Nothing when a pairing runs already.
  static std::optional<Connecting> claim(ConnectState& state);
  Connecting(Connecting&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Connecting& operator=(Connecting&&) = delete;
  Connecting(const Connecting&) = delete;
  ~Connecting();

 private:
  explicit Connecting(ConnectState& state) : state_(&state) {}
  ConnectState* state_;
};

}  // namespace zemly_connect
