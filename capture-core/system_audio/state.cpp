/*
 * Holds the one current connection's token with the window that made it, swapping both under one
 * mutex. A token taken out is cancelled only after the lock is released, so nothing the cancel
 * sets off runs under it.
 */
#include "capture-core/system_audio/state.h"

#include <utility>

namespace capture_core::system_audio {

void SystemAudioState::replace(std::shared_ptr<sidecar::CancelToken> token, std::string window) {
  std::shared_ptr<sidecar::CancelToken> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(token_, std::move(token));
    window_ = std::move(window);
  }
  if (previous) previous->cancel();
}

void SystemAudioState::disconnect() { replace(nullptr, {}); }

void SystemAudioState::page_gone(std::string_view window) {
  std::shared_ptr<sidecar::CancelToken> gone;
  {
    std::lock_guard lock(mutex_);
    // When another window has connected since, window_ names that one, and the old page's end
    // leaves the newer connection running.
    if (!token_ || window_ != window) return;
    gone = std::exchange(token_, nullptr);
    window_.clear();
  }
  gone->cancel();
}

bool SystemAudioState::is_running() const {
  std::lock_guard lock(mutex_);
  return token_ != nullptr;
}

}  // namespace capture_core::system_audio
