#pragma once

#include "capture/router/router.h"

#include <vector>

// The system-audio bridge's commands: the web UI connects an IPC channel when a meeting starts and
// disconnects it when the meeting's audio graph goes.
namespace system_audio::commands {

// meeting_system_connect {"channel"} and meeting_system_disconnect.
std::vector<router::Command> table();

}  // namespace system_audio::commands
