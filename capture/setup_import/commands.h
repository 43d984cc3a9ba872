#pragma once

#include "capture/router/router.h"

#include <vector>

// The setup import's commands.
namespace setup_import::commands {

// setup_check and setup_save.
std::vector<router::Command> table();

}  // namespace setup_import::commands
