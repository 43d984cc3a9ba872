/*
 * Assembles the application's configuration from a set of resolved folders. build derives the
 * meetings path from the documents folder, then scopes the main window's permissions to that path
 * and to the application's own folders, while the other two windows get events alone. The update
 * feed is fixed when the program is compiled, except that a test build may replace it from
 * environment variables. build_from_environment resolves the folders first and passes a failure
 * on.
 */
#include "capture/config/config.h"

#include "common/version.h"

#include <cstdlib>

namespace config {

namespace capability = webshell::ext::capability;
using capability::Capability;
using capability::FolderScope;
using capability::Permission;
using capability::Reach;

namespace {

// Shared by all three capabilities, so a command added here reaches the card and the side panel
// too.
const std::vector<std::string> kEvents = {"listen", "unlisten", "emit", "emit_to"};
const std::vector<std::string> kHttp = {"fetch", "fetch_read_body", "fetch_cancel"};
// `delete` and `clear` are granted under the store extension alone; no fs permission lists a
// command that removes files.
const std::vector<std::string> kStore = {"get", "set", "has", "delete", "clear", "keys",
                                         "values", "entries", "length", "reload", "save"};
// The system settings page for screen recording, the one custom address the main window may open.
constexpr const char* kScreenRecordingSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

webshell::WindowConfig main_window() {
  webshell::WindowConfig window;
  // The same label names this window in open_main's capability; changing one without the other
  // leaves the window without its permissions.
  window.label = "main";
  window.page = "index.html";
  window.title = std::string(kProductName);
  window.width = 1180;
  window.height = 740;
  window.min_width = 960;
  window.min_height = 640;
  return window;
}

// What the main window may call. Nothing anywhere allows deleting, and nothing reaches outside the
// meetings folder except reading the application's own folders.
Capability open_main(const webshell::ext::path::Folders& folders, const std::filesystem::path& meetings) {
  const std::vector<FolderScope> own_folders = {{folders.app_data, Reach::ItselfAndBelow},
                                                {folders.app_config, Reach::ItselfAndBelow},
                                                {folders.app_cache, Reach::ItselfAndBelow},
                                                {folders.app_log, Reach::ItselfAndBelow}};
  const std::vector<FolderScope> meetings_and_below = {{meetings, Reach::ItselfAndBelow}};
  // Commands on file contents use this narrower scope, so a file such as Zemly/a.txt passes but
  // the meetings folder itself does not, nor can that folder be renamed.
  const std::vector<FolderScope> below_meetings = {{meetings, Reach::Below}};
  // Permissions of one extension add up, and an entry without addresses opens none: the first http
  // entry names the commands, the next two admit plain http to the local machine and https to any
  // host.
  return Capability{
      "open-main",
      "Capability for the main window",
      {"main"},
      {
          // The shell's default set: events, paths, application information.
          Permission{"event", kEvents, {}, {}},
          Permission{"path", {"dir"}, {}, {}},
          Permission{"app", {"name", "version", "identifier"}, {}, {}},
          Permission{"opener", {"open_url"}, {}, {{"mailto", "", ""}, {"tel", "", ""}, {"http", "", ""}, {"https", "", ""}}},
          Permission{"store", kStore, {}, {}},
          Permission{"http", kHttp, {}, {}},
          Permission{"http", kHttp, {}, {{"http", "localhost", ""}, {"http", "127.0.0.1", ""}}},
          Permission{"http", kHttp, {}, {{"https", "", ""}}},
          Permission{"fs", {"create_dir", "read_dir", "exists", "read_file", "read_text_file"}, own_folders, {}},
          Permission{"fs", {"create_dir"}, meetings_and_below, {}},
          Permission{"fs", {"read_dir"}, meetings_and_below, {}},
          Permission{"fs", {"read_file", "read_text_file"}, below_meetings, {}},
          Permission{"fs", {"write_text_file"}, below_meetings, {}},
          Permission{"fs", {"write_file", "open", "write", "close"}, below_meetings, {}},
          Permission{"fs", {"rename"}, below_meetings, {}},
          Permission{"clipboard", {"write_text"}, {}, {}},
          Permission{"opener", {"open_path"}, below_meetings, {}},
          // Revealing is in the opener's default set; it reaches only what the main window may open.
          Permission{"opener", {"reveal_item_in_dir"}, below_meetings, {}},
          Permission{"opener", {"open_url"}, {}, {{"", "", kScreenRecordingSettings}}},
      }};
}

webshell::ext::updater::Settings update_feed() {
  webshell::ext::updater::Settings settings;
  settings.endpoints = {ZEMLY_UPDATE_ENDPOINT};
  settings.pubkey = ZEMLY_UPDATE_PUBKEY;
#if ZEMLY_TEST_BUILD
  // Test builds may point the configured feed at a fake and trust that run's own key.
  if (const char* feed = std::getenv("ZEMLY_TEST_UPDATE_FEED")) settings.endpoints = {feed};
  // Read independently of the feed, so a run that sets only one variable keeps the built-in value
  // of the other.
  if (const char* key = std::getenv("ZEMLY_TEST_UPDATE_PUBKEY")) settings.pubkey = key;
#endif
  return settings;
}

}  // namespace

AppConfig build(const webshell::ext::path::Folders& folders) {
  AppConfig config;
  config.info = {std::string(kIdentifier), std::string(kProductName), std::string(common::product_version())};
  config.windows = {main_window()};
  config.folders = folders;
  // Must be set before the capabilities below, because open_main takes it as the root of the
  // meetings scopes.
  config.meetings = folders.documents / kMeetingsFolder;
  // The card and the side panel only take part in events.
  config.capabilities = capability::Capabilities({
      Capability{"detect", "", {"detect"}, {Permission{"event", kEvents, {}, {}}}},
      Capability{"panel", "", {"panel"}, {Permission{"event", kEvents, {}, {}}}},
      open_main(folders, config.meetings),
  });
  config.updater = update_feed();
  config.helper_programs = {"zemly-capture-helper", "zemly-index"};
  config.setup_files = {"ai.json", "oauth-clients.json", "meeting-storage.json"};
  return config;
}

common::Result<AppConfig> build_from_environment() {
  auto folders = webshell::ext::path::folders(kIdentifier, webshell::ext::path::process_environment());
  if (!folders) return common::err(folders.error());
  return build(*folders);
}

// Resolves the folders again from the running application's identifier, so it needs no AppConfig;
// a failure becomes an empty result and its error is dropped.
std::optional<std::filesystem::path> app_data_folder(const webshell::App& app) {
  auto folders = webshell::ext::path::folders(app.info().id, webshell::ext::path::process_environment());
  if (!folders) return std::nullopt;
  return folders->app_data;
}

}  // namespace config
