#pragma once

#include "webshell/app.h"
#include "webshell/command.h"

#include <string_view>

// The main window and the meeting side panel of the running application: the panel's creation, its
// commands, the window-event rules of both windows and the functions other modules use to bring the
// main window forward. Main thread only; code on other threads posts these calls to it.
namespace panel {

// Creates the side panel window, hidden: a utility window kept above the others, on every workspace,
// out of the taskbar and pager, not focused when shown, not closable.
common::Result<void> create(webshell::App app);

// Shows the main window if it is not visible, then focuses it; failures are ignored.
void show_main(webshell::App app);
// Brings the main window to the front without focusing it.
void show_main_quietly(webshell::App app);
bool main_on_active_space(webshell::App app);
bool panel_on_screen(webshell::App app);

// What a screenshot reads of the main window before it puts it aside; all false without the window.
struct MainWindowFlags {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};
MainWindowFlags main_window_flags(webshell::App app);
// Hides a window ("main" or "panel") when it exists.
void hide_window(webshell::App app, std::string_view label);
void minimize_main(webshell::App app);
// Shows the side panel without focusing it, when it exists.
void show_panel_quietly(webshell::App app);

// The window-event hook: the main window's close guard, the panel's re-pinning and refused close.
void on_window_event(webshell::App app, webshell::WindowEvent& event);

// Listens for "panel:show-main" and "panel:move-display" from any window; each runs on the main thread.
void listen(webshell::App app);

// The commands.
webshell::Response panel_show(webshell::App app);
webshell::Response panel_hide(webshell::App app);
webshell::Response main_present(webshell::App app);
webshell::Response main_restore(webshell::App app, bool was_visible);

}  // namespace panel
