#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace screenshot::slot {

class ScreenshotState;

// The guard of the running screenshot: while it lives the slot is taken; dropping it frees the slot.
class Running {
 public:
  Running(Running&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Running& operator=(Running&&) = delete;
  ~Running();

 private:
  friend class ScreenshotState;
  explicit Running(ScreenshotState* state) : state_(state) {}
  ScreenshotState* state_;
};

// The screenshot state for the whole process: one screenshot at a time.
class ScreenshotState {
 public:
  // Takes the slot; nothing when a screenshot is already running.
  std::optional<Running> begin() {
    std::lock_guard lock(mutex_);
    if (running_) return std::nullopt;
    running_ = true;
    return Running(this);
  }

  // Bumped by hiding the side panel. A running screenshot reads it when it puts the application's
  // windows aside and does each later window action only while the value is unchanged, so a panel the
  // user hid meanwhile is not brought back.
  std::atomic<std::uint64_t> aside_generation{0};

 private:
  friend class Running;
  std::mutex mutex_;
  bool running_ = false;
};

inline Running::~Running() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex_);
  state_->running_ = false;
}

}  // namespace screenshot::slot
