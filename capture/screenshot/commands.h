#pragma once

#include "capture/router/router.h"
#include "capture/screenshot/outcome.h"

#include "webshell/app.h"
#include "webshell/command.h"

#include <vector>

// screenshot_take: one interactive screenshot with the application's windows put aside; answers the
// PNG bytes or {"outcome": word}, never an error once its origin is read.
namespace screenshot::commands {

webshell::Response screenshot_take(webshell::App app, outcome::Origin origin);

// screenshot_take on the blocking pool: it waits for the user to pick a region.
std::vector<router::Command> table();

}  // namespace screenshot::commands
