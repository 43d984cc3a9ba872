#pragma once

#include "lib/router.h"

#include <vector>

namespace lib::commands {

// Every command of the web UI, with its arguments, where it runs, which windows may call it and its
// handler. Commands whose subsystem is not in this build answer `router::unavailable`.
std::vector<router::Command> table();

}  // namespace lib::commands
