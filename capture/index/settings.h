#pragma once

#include "capture/index/supervisor.h"
#include "capture/index/types.h"
#include "common/result.h"

#include "webshell/app.h"
#include "webshell/command.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The indexing setting ("settings" in the store "index.json", on unless saved off), what switching it
// does, and the index folder: the commands index_settings_get, index_settings_set and
// index_open_folder.
namespace capture::index::settings {

inline constexpr std::string_view kStoreFile = "index.json";

struct IndexSettings {
  bool enabled = true;
  std::string folder;                  // the index folder, invalid UTF-8 replaced
  std::optional<std::uint64_t> bytes;  // the index's size on disk as the program reports it
};
nlohmann::ordered_json to_json(const IndexSettings& settings);

template <class T>
using Outcome = common::Result<T, types::IndexError>;

// Saves the setting; the store's error text when it cannot be written.
using Save = std::function<std::optional<std::string>(bool enabled)>;

// True unless "index.json" holds {"settings": {"enabled": false}}.
bool stored_enabled(webshell::App app);
std::optional<std::string> save_enabled(webshell::App app, bool enabled);

Outcome<IndexSettings> settings_get(const std::shared_ptr<supervisor::Supervisor>& supervisor,
                                    std::string_view window);
// Saves the setting first (a failure changes nothing else), then switches the program on or off.
Outcome<IndexSettings> settings_set(const std::shared_ptr<supervisor::Supervisor>& supervisor,
                                    std::string_view window, bool enabled, const Save& save);
Outcome<std::filesystem::path> folder_to_open(const std::shared_ptr<supervisor::Supervisor>& supervisor,
                                              std::string_view window);

// Creates the folder with its parents, makes it owner-only (0700) and hands it to the system opener,
// which calls `done` with whether it opened the folder, whenever it knows; `done` gets false at once
// when the folder cannot be made.
using Done = std::function<void(bool opened)>;
using Open = std::function<void(const std::filesystem::path& folder, Done done)>;
void prepare_and_open(const std::filesystem::path& folder, const Open& open, Done done);

// The command bodies, on the blocking pool; a body that fails by an exception answers "internal".
webshell::Response index_settings_get(webshell::App app, std::string_view window);
webshell::Response index_settings_set(webshell::App app, std::string_view window, bool enabled);
// Answers when the opener has ended, on the opener's own thread.
void index_open_folder(webshell::App app, std::string_view window, webshell::Reply reply);

}  // namespace capture::index::settings
