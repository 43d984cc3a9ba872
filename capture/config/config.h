#pragma once

#include "webshell/app.h"
#include "webshell/ext/capability.h"
#include "common/result.h"
#include "webshell/ext/path.h"
#include "webshell/ext/updater.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The application's fixed description: identity, the main window, what each window may call and on
// which folders and addresses, the update feed and the helper programs that ship beside the program.
// Built once at start-up; nothing in it changes while the application runs.
namespace config {

inline constexpr std::string_view kProductName = "Zemly";
inline constexpr std::string_view kIdentifier = "com.vostrane.zemly.kest";
// The folder of meetings inside the user's documents folder.
inline constexpr std::string_view kMeetingsFolder = "Zemly";

struct AppConfig {
  webshell::AppInfo info;                        // name "Zemly", the version, the identifier
  std::vector<webshell::WindowConfig> windows;   // the main window, the only one created at start
  webshell::ext::path::Folders folders;          // where the scopes below point
  std::filesystem::path meetings;                // <documents>/Zemly
  webshell::ext::capability::Capabilities capabilities;  // "detect", "panel", "open-main"
  webshell::ext::updater::Settings updater;      // feed endpoints and release public key
  std::vector<std::string> helper_programs;      // beside the program: capture helper, index program
  // In the data folder, written only through setup_save's checks: never a page's key-value store.
  std::vector<std::string> setup_files;
};

// Builds the configuration for these folders.
AppConfig build(const webshell::ext::path::Folders& folders);

// Builds it for the folders of the process environment; fails only when the home folder is unknown.
common::Result<AppConfig> build_from_environment();

// The running application's data folder, or nothing when it cannot be resolved.
std::optional<std::filesystem::path> app_data_folder(const webshell::App& app);

}  // namespace config
