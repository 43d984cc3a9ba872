#pragma once

#include <functional>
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

// Says over the window `label` that the application goes on without a window whose page failed as
// it started, and starts again once its work is done (main thread).
void tell_going_on(detail::Core& core, const std::string& label);

// Says over the window `label` that the application has stopped and was not started again, and
// `why`; `read` runs once the user has answered (at once when there is no such window).
void tell_not_started_again(detail::Core& core, const std::string& label, const std::string& why,
                            std::function<void()> read);

}  // namespace webshell::gtk
