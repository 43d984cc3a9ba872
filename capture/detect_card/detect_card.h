#pragma once

#include "webshell/app.h"

// The small window "detect" that shows the meeting-detected card.
namespace detect_card {

// Creates the card window, hidden, on the main thread. Fails with the window error.
common::Result<void> create(const webshell::App& app);

}  // namespace detect_card
