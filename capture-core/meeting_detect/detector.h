#pragma once

#include "capture-core/meeting_detect/classify.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The meeting-app detector: pure decision logic over the list of processes recording from the
// microphone, polled about once a second. It keeps one session per app and offers at most one prompt
// per poll. It does no I/O and keeps no clock: every call is given the monotonic time.
namespace capture_core::meeting_detect {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// One process that records from the microphone.
struct MicUser {
  std::optional<std::string> bundle_id;  // the application identifier
  std::optional<std::string> name;       // the process name
  std::int32_t pid = 0;
  bool operator==(const MicUser&) const = default;
};

struct MutedApp {
  std::string key;
  std::string name;
  bool operator==(const MutedApp&) const = default;
};

struct DetectSettings {
  bool enabled = true;
  bool ask_other_apps = false;
  std::vector<MutedApp> muted;
  bool operator==(const DetectSettings&) const = default;
};

// {"enabled", "askOtherApps", "muted": [{"key", "name"}]} in that order.
nlohmann::ordered_json to_json(const DetectSettings& settings);
// A missing key takes its default and unknown keys are ignored; a value of the wrong type (or a muted
// entry without its key or name) makes the whole value invalid: none.
std::optional<DetectSettings> settings_from_json(const nlohmann::json& value);

struct Prompt {
  std::string key;
  std::string name;
  AppKind kind = AppKind::Other;
  bool operator==(const Prompt&) const = default;
};

enum class SessionState : std::uint8_t {
  Pending = 0,     // may prompt once used long enough
  Prompted = 1,    // a prompt was returned for it
  Ignored = 2,     // muted, on the microphone at the first look, or passed over: quiet until forgotten
  NotAsked = 3,    // not eligible under the settings; re-armed when they change
  Suppressed = 4,  // held back because of a capture; re-armed when the app comes back after being away
};

struct Session {
  AppInfo info;
  Instant first_seen;  // when the current stretch of microphone use began
  Instant last_seen;   // the latest poll at which it used the microphone
  bool present = false;
  bool restart_clock = false;  // first_seen restarts at the next observe
  SessionState state = SessionState::Pending;
};

class Detector {
 public:
  explicit Detector(DetectSettings settings = {}) : settings_(std::move(settings)) {}

  const DetectSettings& settings() const { return settings_; }
  void set_settings(DetectSettings settings);
  // The process's microphone use never counts (the application's own process).
  void exclude_pid(std::int32_t pid) { excluded_pids_.insert(pid); }
  // Adds the app to the muted list (once) and silences its session.
  void mute(const std::string& key, const std::string& name);

  // One poll: the microphone users now, whether a capture is in progress and whether a prompt may be
  // shown now. Answers the app to offer a capture for, if any.
  std::optional<Prompt> observe(const std::vector<MicUser>& users, Instant now, bool capturing, bool may_prompt);

  // How long the app has been off the microphone; none when it has no session or is on it now.
  std::optional<Duration> absent_for(const std::string& key, Instant now) const;

  // For tests and diagnostics: the session of an app.
  const Session* session(const std::string& key) const;

 private:
  DetectSettings settings_;
  std::optional<Instant> last_capturing_;
  std::optional<Instant> capture_started_;
  std::set<std::int32_t> excluded_pids_;
  std::map<std::string, Session> sessions_;  // ordered by key: a fixed order for equal candidates
  bool looked_ = false;
  bool was_capturing_ = false;
};

}  // namespace capture_core::meeting_detect
