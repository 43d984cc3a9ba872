#pragma once

#include "capture/router/router.h"

#include <vector>

// Sign-in's commands.
namespace login::commands {

// login_cancel: asks the running browser sign-in to stop.
std::vector<router::Command> table();

}  // namespace login::commands
