#pragma once

#include "capture/router/router.h"

#include <vector>

namespace app::commands {

// Every command of the web UI: each module's own table, collected, and the entries of the subsystems
// not in this build yet.
std::vector<router::Command> table();

}  // namespace app::commands
