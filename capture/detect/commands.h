#pragma once

#include "capture/router/router.h"

#include <vector>

// Meeting detection's settings commands for the Settings screen.
namespace detect::commands {

// detect_settings_get, detect_settings_set {"enabled", "askOtherApps"} and detect_unmute {"key"}.
std::vector<router::Command> table();

}  // namespace detect::commands
