#include "capture-core/system_audio/state.h"

#include <utility>

namespace capture_core::system_audio {

void SystemAudioState::replace(std::shared_ptr<sidecar::CancelToken> token) {
  std::shared_ptr<sidecar::CancelToken> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(token_, std::move(token));
  }
  if (previous) previous->cancel();
}

void SystemAudioState::disconnect() { replace(nullptr); }

bool SystemAudioState::is_running() const {
  std::lock_guard lock(mutex_);
  return token_ != nullptr;
}

}  // namespace capture_core::system_audio
