#pragma once

#include "capture-core/sidecar/sidecar.h"

#include <memory>
#include <mutex>

namespace capture_core::system_audio {

// The system-audio bridge's state for the whole process: the cancel token of the current capture-helper
// connection. A connect stores one and a disconnect or the next connect takes it out; nothing else
// does, not even the end of the helper, so a connection whose helper died still counts as running
// until the web UI disconnects.
class SystemAudioState {
 public:
  // Stores the token of a new connection and cancels the one it replaces.
  void replace(std::shared_ptr<sidecar::CancelToken> token);
  // Takes out and cancels the current token, if any.
  void disconnect();
  // Whether a connection token is stored.
  bool is_running() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<sidecar::CancelToken> token_;
};

}  // namespace capture_core::system_audio
