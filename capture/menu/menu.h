#pragma once

#include "webshell/app.h"
#include "webshell/gtk.h"

// The application menu: a menu bar at the top of the main window with "Zemly", "Edit" and "Window",
// and the accelerators Ctrl+, (Settings…) and Ctrl+Q (Quit Zemly). Main thread only.
namespace menu {

// Builds the menu bar and puts it above the main window's web view.
common::Result<void> install(webshell::App app);

}  // namespace menu
