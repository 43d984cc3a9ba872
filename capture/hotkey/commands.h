#pragma once

#include "webshell/app.h"
#include "webshell/command.h"

#include "capture/hotkey/state.h"
#include "capture/router/router.h"

#include <vector>

// The hot-key's commands and the press callback they register.
namespace hotkey::commands {

// hotkey_register and hotkey_unregister, on the main thread.
std::vector<router::Command> table();

// Emits "hotkey:screenshot" with the payload null to the window "main".
state::Press press_to_main(webshell::App app);

// Registers Shift+Super+2 unless it is held already; answers {"state", "key"} (or {"state":
// "unsupported"} off X11). Main thread.
webshell::Response hotkey_register(webshell::App app);
// Ends the registration, if any; answers null. Main thread.
webshell::Response hotkey_unregister(webshell::App app);

}  // namespace hotkey::commands
