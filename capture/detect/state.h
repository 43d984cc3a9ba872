#pragma once

#include <atomic>

namespace detect {

// Meeting detection's state for the whole process.
struct DetectState {
  // Read and written without a lock; false once detection cannot work here (no card window) or the main
  // window is gone.
  std::atomic<bool> supported{true};
};

}  // namespace detect
