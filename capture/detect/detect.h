#pragma once

#include "webshell/app.h"

// Meeting detection's start at launch and its window rules.
namespace detect {

// Creates the card window. When it cannot be built, says so on stderr and marks detection unsupported;
// the application runs on without it, so this never fails its caller.
common::Result<void> start(const webshell::App& app);

// For every event of every window: the card window refuses to close, and when the main window is
// destroyed detection ends and the card window goes with it.
void on_window_event(const webshell::App& app, webshell::WindowEvent& event);

}  // namespace detect
