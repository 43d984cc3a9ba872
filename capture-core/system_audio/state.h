#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace capture_core::system_audio {

// The system-audio bridge's state for the whole process: the cancel token of the running
// capture-helper connection, none while no connection runs.
struct SystemAudioState {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> cancel;
};

}  // namespace capture_core::system_audio
