#pragma once

#include "webshell/app.h"

namespace webshell::detail {
class Core;
}

namespace webshell::gtk {

// Creates a window with its web view and loads its page (main thread).
common::Result<void> create_window(detail::Core& core, const WindowConfig& config);

}  // namespace webshell::gtk
