#pragma once

#include "capture/router/router.h"
#include "capture/shell/update.h"

#include "webshell/app.h"

#include <functional>
#include <optional>
#include <vector>

// The application shell's commands: the busy set, quitting, and the updates.
namespace shell::commands {

// What the update commands need from the modules above the shell; the application passes them in.
struct Hooks {
  // Brings the main window forward; main thread.
  std::function<void(webshell::App)> show_main;
  // Runs the install step of an update with the index program stopped.
  std::function<std::optional<ApplyError>(webshell::App, const InstallStep&)> during_install;
};

// set_busy and quit_app on the main thread; check_update and apply_update on the blocking pool:
// they wait on the network and the disk. check_update answers shell::UpdateInfo {version, notes},
// null when there is no newer release, or an error text; apply_update answers an error text
// ("busy", "not_writable", "no update", …) and on success never answers: the application restarts.
std::vector<router::Command> table(Hooks hooks);

// Notes when the main window's page ends, for the meetings it cut off (meeting_cut_off_here).
void on_window_event(const webshell::App& app, const webshell::WindowEvent& event);

}  // namespace shell::commands
