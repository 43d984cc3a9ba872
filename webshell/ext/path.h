#pragma once

#include "common/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The folders of the user and of the application, on the XDG base and user folders.
namespace webshell::ext::path {

struct Folders {
  std::filesystem::path home;
  std::filesystem::path documents;   // $XDG_DOCUMENTS_DIR, else the desktop's (user_dir), else $HOME/Documents
  std::filesystem::path app_data;    // $XDG_DATA_HOME/<identifier>
  std::filesystem::path app_config;  // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path app_cache;   // $XDG_CACHE_HOME/<identifier>
  std::filesystem::path app_log;     // $XDG_STATE_HOME/<identifier>/logs
};

// Reads a variable of the environment; nothing when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Environment process_environment();

// The folder that the desktop's user folders file (user-dirs.dirs, its text given) assigns to
// `name` ("XDG_DOCUMENTS_DIR"): a value "$HOME/…" under `home`, or an absolute one; the last
// assignment wins. Nothing when there is none, or when it is the home folder itself (the desktop's
// way of saying that there is no such folder).
std::optional<std::filesystem::path> user_dir(std::string_view text, std::string_view name,
                                              const std::filesystem::path& home);

// Resolves the folders for the application identifier. Relative XDG values are ignored, as the XDG
// rules say. Fails when $HOME is neither set nor absolute.
common::Result<Folders> folders(std::string_view identifier, const Environment& env);

// The absolute path with "..", "." and every symlink of its existing part resolved; the part that does
// not exist yet is normalised lexically. Relative paths and paths holding NUL are refused.
common::Result<std::filesystem::path> canonical(const std::filesystem::path& path);

// The folder of a kind as the page names it ("document", "home", "appData", "appLocalData",
// "appConfig", "appCache", "appLog"); nothing for an unknown kind.
std::optional<std::filesystem::path> folder_of_kind(const Folders& folders, std::string_view kind);

}  // namespace webshell::ext::path
