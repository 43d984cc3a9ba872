#pragma once

#include <atomic>
#include <cstdint>

namespace screenshot::slot {

// The screenshot state for the whole process: one screenshot at a time.
struct ScreenshotState {
  // Bumped by hiding the side panel. A running screenshot reads it when it puts the application's
  // windows aside and does each later window action only while the value is unchanged, so a panel the
  // user hid meanwhile is not brought back.
  std::atomic<std::uint64_t> aside_generation{0};
};

}  // namespace screenshot::slot
