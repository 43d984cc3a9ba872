#pragma once

#include <string>

#include "webshell/app.h"

namespace webshell::detail {
class Core;
}

namespace webshell::gtk {

// Creates a window with its web view and loads its page (main thread).
common::Result<void> create_window(detail::Core& core, const WindowConfig& config);

// Says over the window `label`, if it exists, that the application was started again because the
// web engine ended it when a page's web process died while starting (main thread).
void tell_started_again(detail::Core& core, const std::string& label);

}  // namespace webshell::gtk
