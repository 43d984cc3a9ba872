#pragma once

#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/panel/host.h"
#include "capture/panel/window_system.h"

// The rules of the main window and the meeting side panel: the panel's placement, its commands, the
// close guard of the main window and the functions other modules use to bring the main window forward.
// Everything here runs on the main thread.
namespace panel::rules {

using host::Host;

// A command's answer: its JSON value, or the error text.
using Answer = window_system::Result<nlohmann::json>;

enum class WindowEvent { CloseRequested, Destroyed, Moved, ScaleChanged, PageEnded };

// Pins the panel window to the monitor's right edge with the saved width.
window_system::Status pin(Host& host, const window_system::Monitor& monitor);

// Shows the main window if it is not visible, then focuses it; every failure is ignored.
void show_main(Host& host);
// Brings the main window to the front without focusing it.
void show_main_quietly(Host& host);
// A quit the user asked for. While the web UI reports nothing busy and nothing unsaved, its page is
// sent "menu:quit" to write what it may not have reported yet and quit, and the application ends
// after kPageQuitLimit unless the page reports writes by then; otherwise the main window comes
// forward and its page is sent "menu:quit" to ask the user first.
void quit_or_ask(Host& host);
// How long a quit with nothing reported waits for the page to quit by itself.
inline constexpr std::chrono::milliseconds kPageQuitLimit{5000};
bool main_on_active_space(Host& host);
bool panel_on_screen(Host& host);

// The window rules for every window of the application. Answers true when a close request must be
// refused.
bool on_window_event(Host& host, std::string_view label, WindowEvent event);

// "panel:move-display": pins the panel to the next monitor in the system's order.
void move_display(Host& host);

Answer panel_show(Host& host);
Answer panel_hide(Host& host);
// Answers whether the main window was visible before it was shown and focused.
Answer main_present(Host& host);
Answer main_restore(Host& host, bool was_visible);

}  // namespace panel::rules
