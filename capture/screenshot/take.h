#pragma once

#include "capture/screenshot/aside.h"
#include "capture/screenshot/outcome.h"
#include "capture/screenshot/slot.h"
#include "capture/screenshot/tool.h"

#include <chrono>
#include <filesystem>

// One screenshot request from start to answer: the slot, the permission, the windows put aside around
// the tool, the slot freed on every path.
namespace screenshot::take {

struct Parts {
  tool::ToolRunner& runner;
  tool::ScreenPermission& permission;
  aside::Aside& aside;
  aside::Pause pause;
  std::filesystem::path program = tool::kProgram;
  std::filesystem::path temp;  // the temporary folder
  std::chrono::milliseconds limit = tool::kLimit;
};

outcome::Outcome take(slot::ScreenshotState& state, outcome::Origin origin, Parts& parts);

}  // namespace screenshot::take
