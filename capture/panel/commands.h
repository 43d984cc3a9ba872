#pragma once

#include "capture/router/router.h"

#include <vector>

// The main window's and the side panel's commands.
namespace panel::commands {

// panel_show, panel_hide, main_present and main_restore, on the main thread.
std::vector<router::Command> table();

}  // namespace panel::commands
