#pragma once

#include "capture/shell/update.h"

#include "webshell/app.h"

#include <optional>

namespace capture::index {

// Runs the install step of an update with the index program stopped, mapping a failure with
// shell::map_install_error. The index client is not part of this build yet, so there is no index
// program to stop or restart: the step runs directly.
inline std::optional<shell::ApplyError> during_install(webshell::App, const shell::InstallStep& step) {
  if (auto failure = step()) return shell::map_install_error(*failure);
  return std::nullopt;
}

}  // namespace capture::index
