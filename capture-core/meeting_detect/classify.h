#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which app a process that records from the microphone belongs to, and what kind of app it is.
namespace capture_core::meeting_detect {

enum class AppKind { Meeting = 0, Browser = 1, Other = 2, System = 3 };

// "meeting", "browser", "other" or "system".
std::string_view kind_word(AppKind kind);

struct AppInfo {
  std::string key;   // the app's identity in the detector, the mute list and the card
  std::string name;  // shown to the user
  AppKind kind = AppKind::Other;
  bool operator==(const AppInfo&) const = default;
};

// The app of one process from its application identifier and its process name (an empty text counts
// as absent), by the built-in table of meeting apps and browsers.
AppInfo classify(const std::optional<std::string>& bundle_id, const std::optional<std::string>& name);

// The application identifier a process name stands for on Linux, where processes carry none: the
// meeting apps and browsers of the built-in table under the names their Linux builds run as (as
// /proc/<pid>/comm gives them, at most 15 bytes). None for any other name.
std::optional<std::string> app_id_for_process(std::string_view comm);

}  // namespace capture_core::meeting_detect
