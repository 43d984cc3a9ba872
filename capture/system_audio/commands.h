#pragma once

#include "capture/router/router.h"

#include "webshell/app.h"

#include <vector>

// The system-audio bridge's commands: the web UI connects an IPC channel when a meeting starts and
// disconnects it when the meeting's audio graph goes, and lists the microphones to choose from.
namespace system_audio::commands {

// meeting_system_connect {"channel", "mic"}, meeting_system_disconnect and meeting_microphones.
std::vector<router::Command> table();

// Ends the connection of a page that reloads, navigates away, closes or whose web process ends: it can
// no longer disconnect, and its helper would otherwise run on and count as a capture in progress.
void on_window_event(const webshell::App& app, webshell::WindowEvent& event);

}  // namespace system_audio::commands
