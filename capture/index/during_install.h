#pragma once

#include "capture/shell/update.h"

#include "webshell/app.h"

#include <optional>

namespace capture::index {

// Runs the install step of an update with the index program stopped, mapping a failure with
// shell::map_install_error. After a successful install the program stays stopped (the application
// restarts next); after a failed one it is launched again when it was running or restarting, and
// otherwise its earlier state comes back.
std::optional<shell::ApplyError> during_install(webshell::App app, const shell::InstallStep& step);

}  // namespace capture::index
