#pragma once

#include <webshell/app.h>
#include <webshell/command.h>

#include "hotkey/state.h"

// The hot-key's commands and the press callback they register.
namespace hotkey::command {

// Emits "hotkey:screenshot" with the payload null to the window "main".
state::Press press_to_main(webshell::App app);

// Registers Shift+Super+2 unless it is held already; answers {"state", "key"} (or {"state":
// "unsupported"} off X11). Main thread.
webshell::Response hotkey_register(webshell::App app);
// Ends the registration, if any; answers null. Main thread.
webshell::Response hotkey_unregister(webshell::App app);

}  // namespace hotkey::command
