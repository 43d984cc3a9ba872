#pragma once

#include "capture/screenshot/aside.h"

#include "webshell/app.h"

#include <memory>

namespace panel {

// The window steps of a screenshot on the running application's panel and main window: each posted to
// the main thread and waited for; a step whose answer does not come (the loop ended) did nothing.
std::unique_ptr<screenshot::aside::Aside> screenshot_aside(webshell::App app);

}  // namespace panel
