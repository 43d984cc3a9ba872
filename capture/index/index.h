#pragma once

#include "capture/index/types.h"
#include "webshell/app.h"

#include <filesystem>
#include <optional>
#include <string>

// The index client's entry points for the application's start-up and exit.
namespace capture::index {

// The index program beside the application's own executable; empty when that path cannot be read, so
// the launch fails rather than starting a program of the same name from elsewhere.
std::filesystem::path helper_path();

// What the index program is started with, and why it cannot be when its folder cannot be made.
struct Prepared {
  types::Launch launch;              // the real paths, also when the folder is not ready
  std::optional<std::string> error;  // "index_dir_failed kind=<kind>"
};

// The index folder ("index" in the local data folder, made owner-only) and the launch over it.
Prepared prepare(const std::filesystem::path& app_data, const std::filesystem::path& meetings,
                 const std::filesystem::path& program);

// Once the event loop is ready: prepares the index folder (mode 0700), builds the supervisor, launches
// the index program when indexing is on (else removes the database files) and stores the supervisor
// in IndexState. Failures are written to standard error; start-up goes on.
void start(webshell::App app);

// Stops the index program for good (close its input, wait 2 s, kill; kill at once while a scan runs);
// nothing without a supervisor.
void stop(webshell::App app);

}  // namespace capture::index
