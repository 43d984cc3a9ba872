#pragma once

#include "webshell/app.h"

#include <gtk/gtk.h>

// The small window "detect" that shows the meeting-detected card: a utility window kept above the
// others on every workspace, out of the taskbar and pager, never focused, not closable, left on screen
// when the application hides. Main thread only.
namespace detect_card {

// Creates the card window, hidden. Fails with the window error.
common::Result<void> create(const webshell::App& app);

// Places the card at the top-right corner of the monitor under the pointer and shows it without
// focusing it. Fails with "detect card window missing", "no monitor" or the window error's text.
common::Result<void> show(const webshell::App& app);

// Hides the card window when it exists, and gives the focus back (see hide_window).
void hide(const webshell::App& app);

// Gives a window the card's window manager hints; before it is first shown.
void style_as_card(GtkWindow* window);

// Notes on the card window which window (of any application) has the keyboard focus; show calls it
// before the card appears.
void note_focus(GtkWindow* card);

// Hides the card window. When no window has the focus then, or the card has it, the focus goes back
// to the window noted when the card appeared: dismissing the card must leave the keyboard where it
// was. A window the user has moved to meanwhile keeps the focus.
void hide_window(GtkWindow* card);

}  // namespace detect_card
