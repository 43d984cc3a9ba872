#pragma once

#include "webshell/app.h"

#include <filesystem>

// The index client's entry points for the application's start-up and exit.
namespace capture::index {

// The index program beside the application's own executable; empty when that path cannot be read, so
// the launch fails rather than starting a program of the same name from elsewhere.
std::filesystem::path helper_path();

// Once the event loop is ready: prepares the index folder (mode 0700), builds the supervisor, launches
// the index program when indexing is on (else removes the database files) and stores the supervisor
// in IndexState. Failures are written to standard error; start-up goes on.
void start(webshell::App app);

// Stops the index program for good (close its input, wait 2 s, kill); nothing without a supervisor.
void stop(webshell::App app);

}  // namespace capture::index
