#pragma once

#include "capture/router/router.h"
#include "capture/screenshot/aside.h"
#include "capture/screenshot/outcome.h"

#include "webshell/app.h"
#include "webshell/command.h"

#include <functional>
#include <memory>
#include <vector>

// screenshot_take: one interactive screenshot with the application's windows put aside; answers the
// PNG bytes or {"outcome": word}, never an error once its origin is read.
namespace screenshot::commands {

// The window steps on the running application; the windows module makes them, and the application
// passes them in.
using AsideFor = std::function<std::unique_ptr<aside::Aside>(webshell::App)>;

webshell::Response screenshot_take(webshell::App app, outcome::Origin origin, aside::Aside& aside);

// screenshot_take on the blocking pool: it waits for the user to pick a region.
std::vector<router::Command> table(AsideFor aside_for);

}  // namespace screenshot::commands
