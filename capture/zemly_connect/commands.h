#pragma once

#include "capture/router/router.h"

#include <vector>

// The hosted account connect's commands.
namespace zemly_connect::commands {

// zemly_connect_cancel: asks the running account connect to stop.
std::vector<router::Command> table();

}  // namespace zemly_connect::commands
