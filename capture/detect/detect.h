#pragma once

#include "webshell/app.h"

#include <functional>

// Meeting detection on the running application: its start at launch and its window rules.
namespace detect {

// Loads the settings, creates the card window, listens for the card page's events and starts the
// "meeting-detect" thread, which polls the microphone users once a second. A card window that cannot be
// built is said on stderr and leaves detection off (the application runs on); a thread that cannot be
// started fails start-up. `show_main` brings the main window forward when a meeting starts from the card.
// A calendar link the application put into the state before keeps its place; without one detection
// runs without the calendar.
common::Result<void> start(const webshell::App& app, std::function<void(webshell::App)> show_main);

// For every event of every window: the card window refuses to close, and when the main window is
// destroyed detection ends and the card window goes with it.
void on_window_event(const webshell::App& app, webshell::WindowEvent& event);

}  // namespace detect
