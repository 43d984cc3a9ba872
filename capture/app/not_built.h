#pragma once

#include "capture/router/router.h"

#include <vector>

// The commands of the subsystems that are not part of this build yet. Each answers
// `router::unavailable`; a subsystem that lands declares its commands in its own module and deletes
// their lines here.
namespace app::not_built {

std::vector<router::Command> table();

}  // namespace app::not_built
