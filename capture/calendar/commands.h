#pragma once

#include "capture/router/router.h"

#include <vector>

// The calendar's commands.
namespace calendar::commands {

// calendar_cancel_connect: asks the running calendar sign-in to stop; one flag for the whole
// calendar, whatever the provider.
std::vector<router::Command> table();

}  // namespace calendar::commands
