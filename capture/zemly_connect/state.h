#pragma once

#include <atomic>

namespace zemly_connect {

// The hosted account connect's state for the whole process.
struct ConnectState {
  std::atomic<bool> connecting{false};
  // Set by `zemly_connect_cancel`; read by the connect thread.
  std::atomic<bool> cancel{false};
};

}  // namespace zemly_connect
