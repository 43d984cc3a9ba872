#pragma once

#include "capture-core/sidecar/sidecar.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace capture_core::system_audio {

// The system-audio bridge's state for the whole process: the cancel token of the current capture-helper
// connection and the window whose page made it. A connect stores one and a disconnect, the next connect
// or the end of the page that connected takes it out; nothing else does, not even the end of the
// helper, so a connection whose helper died still counts as running until the web UI disconnects.
class SystemAudioState {
 public:
  // Stores the token of a new connection made by the page of `window` and cancels the one it replaces.
  void replace(std::shared_ptr<sidecar::CancelToken> token, std::string window);
  // Takes out and cancels the current token, if any.
  void disconnect();
  // The page of `window` is gone (reloaded, navigated or closed): the connection it made, if it is the
  // current one, ends with it, as nobody is left to disconnect it.
  void page_gone(std::string_view window);
  // Whether a connection token is stored.
  bool is_running() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<sidecar::CancelToken> token_;
  std::string window_;
};

}  // namespace capture_core::system_audio
