/*
 * Decides, poll by poll, whether to offer a capture for an app that uses the microphone. observe
 * turns the processes into apps through classify, updates one session per app, and lets a session
 * prompt once it has been in use for five seconds and neither a capture, the muted list nor the
 * settings hold it back. set_settings and mute change session states between polls, and the next
 * observe acts on them. The steps inside observe depend on their order, because later ones read
 * the presence, times and states that earlier ones wrote.
 */
#include "capture-core/meeting_detect/detector.h"

#include <algorithm>

namespace capture_core::meeting_detect {
namespace {

using std::chrono::seconds;

constexpr auto kForgetAfter = seconds(90);
constexpr auto kUseBeforePrompt = seconds(5);
constexpr auto kAfterCapture = seconds(10);
constexpr long kAwayToRearm = 4;  // whole seconds away must exceed this
// Safari is held back more strictly than other apps: a short absence does not re-arm it, and use
// that begins within ten seconds of a capture is suppressed instead of delayed.
constexpr std::string_view kSafari = "com.apple.Safari";

// The numeric order of AppKind is the prompt priority, so renumbering the enumeration changes
// which app is offered first.
int kind_rank(AppKind kind) { return static_cast<int>(kind); }

}  // namespace

nlohmann::ordered_json to_json(const DetectSettings& settings) {
  nlohmann::ordered_json muted = nlohmann::ordered_json::array();
  for (const MutedApp& app : settings.muted) muted.push_back({{"key", app.key}, {"name", app.name}});
  return {{"enabled", settings.enabled}, {"askOtherApps", settings.ask_other_apps}, {"muted", std::move(muted)}};
}

std::optional<DetectSettings> settings_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  DetectSettings settings;
  if (const auto enabled = value.find("enabled"); enabled != value.end()) {
    if (!enabled->is_boolean()) return std::nullopt;
    settings.enabled = enabled->get<bool>();
  }
  if (const auto ask = value.find("askOtherApps"); ask != value.end()) {
    if (!ask->is_boolean()) return std::nullopt;
    settings.ask_other_apps = ask->get<bool>();
  }
  if (const auto muted = value.find("muted"); muted != value.end()) {
    if (!muted->is_array()) return std::nullopt;
    for (const auto& entry : *muted) {
      if (!entry.is_object()) return std::nullopt;
      const auto key = entry.find("key");
      const auto name = entry.find("name");
      if (key == entry.end() || name == entry.end() || !key->is_string() || !name->is_string()) return std::nullopt;
      settings.muted.push_back({key->get<std::string>(), name->get<std::string>()});
    }
  }
  return settings;
}

// Re-arms waiting sessions only when a switch goes from off to on while detection is enabled.
// Taking an app off the muted list revives nothing, since its session is Ignored rather than
// NotAsked.
void Detector::set_settings(DetectSettings settings) {
  const bool enabled_on = !settings_.enabled && settings.enabled;
  const bool ask_on = !settings_.ask_other_apps && settings.ask_other_apps;
  settings_ = std::move(settings);
  if (!(enabled_on || ask_on) || !settings_.enabled) return;
  for (auto& [key, session] : sessions_) {
    if (session.state != SessionState::NotAsked) continue;
    if (session.info.kind == AppKind::Other && !settings_.ask_other_apps) continue;
    session.state = SessionState::Pending;
    // No time is passed in here, so the next observe sets first_seen, and the five seconds of use
    // count from that poll.
    session.restart_clock = true;
  }
}

void Detector::mute(const std::string& key, const std::string& name) {
  const bool known = std::any_of(settings_.muted.begin(), settings_.muted.end(),
                                 [&key = key](const MutedApp& app) { return app.key == key; });
  if (!known) settings_.muted.push_back({key, name});
  if (const auto found = sessions_.find(key); found != sessions_.end()) found->second.state = SessionState::Ignored;
}

std::optional<Prompt> Detector::observe(const std::vector<MicUser>& users, Instant now, bool capturing,
                                        bool may_prompt) {
  // Capture times.
  if (capturing) {
    // Set only on the first poll of a capture and kept after it ends, so that later polls can
    // still tell which use goes back to before the capture.
    if (!was_capturing_) capture_started_ = now;
    last_capturing_ = now;
  }
  was_capturing_ = capturing;

  // The apps on the microphone now, each once however many of its processes record.
  std::vector<AppInfo> seen;
  for (const MicUser& user : users) {
    if (excluded_pids_.contains(user.pid)) continue;
    AppInfo info = classify(user.bundle_id, user.name);
    if (info.kind == AppKind::System) continue;
    // Several processes of one app count as one user; the first in the list supplies the details.
    const bool again = std::any_of(seen.begin(), seen.end(), [&](const AppInfo& other) { return other.key == info.key; });
    if (!again) seen.push_back(std::move(info));
  }

  // Forget apps long gone (exactly the limit is kept).
  std::erase_if(sessions_, [&](const auto& entry) {
    // Runs before the present flags are cleared, so an app on the microphone at the previous poll
    // survives even a gap of more than 90 seconds between polls.
    return !entry.second.present && now - entry.second.last_seen > kForgetAfter;
  });

  std::set<std::string> was_present;
  for (auto& [key, session] : sessions_) {
    if (session.present) was_present.insert(key);
    session.present = false;
  }

  for (AppInfo& info : seen) {
    const auto found = sessions_.find(info.key);
    if (found == sessions_.end()) {
      // Apps already on the microphone at the very first poll start as Ignored and cause no
      // prompt; later arrivals start as Pending.
      Session session{info, now, now, true, false, looked_ ? SessionState::Pending : SessionState::Ignored};
      sessions_.emplace(info.key, std::move(session));
      continue;
    }
    Session& session = found->second;
    // Has to be taken before last_seen is overwritten, or the absence would come out as zero.
    const Duration away = now - session.last_seen;
    session.present = true;
    session.last_seen = now;
    if (!was_present.contains(info.key)) {
      session.first_seen = now;
      // duration_cast drops fractions: after 4.9 seconds away the count is 4 and the app stays
      // suppressed, after 5.0 it is re-armed. During a capture nothing is re-armed.
      if (!capturing && session.state == SessionState::Suppressed &&
          std::chrono::duration_cast<seconds>(away).count() > kAwayToRearm && info.key != kSafari) {
        session.state = SessionState::Pending;
      }
    }
  }
  looked_ = true;

  for (auto& [key, session] : sessions_) {
    if (!session.restart_clock) continue;
    session.first_seen = now;
    session.restart_clock = false;
  }

  // An app on the microphone while a capture runs is the call being captured: it stays quiet until it
  // has left the microphone, also when it began during the capture and is still on after the stop.
  if (capturing) {
    for (auto& [key, session] : sessions_) {
      // Replaces whatever state the session had, even Ignored for a muted app; the muted check
      // further down silences that app again once it is re-armed.
      if (session.present) session.state = SessionState::Suppressed;
    }
  }

  std::vector<Session*> candidates;
  for (auto& [key, session] : sessions_) {
    if (session.state != SessionState::Pending || !session.present) continue;
    Instant start = session.first_seen;
    if (last_capturing_ && session.first_seen < *last_capturing_ + kAfterCapture) {
      if (capture_started_ && session.first_seen <= *capture_started_) {
        session.state = SessionState::Suppressed;
        continue;
      }
      if (key == kSafari) {
        session.state = SessionState::Suppressed;
        continue;
      }
      // Use that began too soon after a capture counts from the end of the ten-second pause. With
      // the last capturing poll at 100 s and the app first seen at 103 s, start is 110 s and the
      // prompt can come from 115 s.
      start = *last_capturing_ + kAfterCapture;
    }
    if (start > now || now - start < kUseBeforePrompt) continue;
    const bool muted = std::any_of(settings_.muted.begin(), settings_.muted.end(),
                                   [&key = key](const MutedApp& app) { return app.key == key; });
    if (muted) {
      session.state = SessionState::Ignored;
      continue;
    }
    if (settings_.enabled && (session.info.kind != AppKind::Other || settings_.ask_other_apps)) {
      candidates.push_back(&session);
    } else {
      // Kept apart from Ignored so that set_settings can bring the session back when a switch is
      // turned on.
      session.state = SessionState::NotAsked;
    }
  }
  if (candidates.empty()) return std::nullopt;

  // Meeting apps go before browsers and browsers before other apps, then the earlier start wins:
  // Zoom beats a Chrome that started sooner. Full ties keep the map's key order because the sort
  // is stable.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Session* a, const Session* b) {
    if (a->info.kind != b->info.kind) return kind_rank(a->info.kind) < kind_rank(b->info.kind);
    return a->first_seen < b->first_seen;
  });
  // Every candidate is used up, also when may_prompt is false, so an app passed over now is not
  // offered at the next poll.
  for (Session* candidate : candidates) candidate->state = SessionState::Ignored;
  if (!may_prompt) return std::nullopt;
  Session& chosen = *candidates.front();
  chosen.state = SessionState::Prompted;
  return Prompt{chosen.info.key, chosen.info.name, chosen.info.kind};
}

// Counts from the last poll that saw the app, and presence is as of the latest observe.
std::optional<Duration> Detector::absent_for(const std::string& key, Instant now) const {
  const auto found = sessions_.find(key);
  if (found == sessions_.end() || found->second.present) return std::nullopt;
  return now - found->second.last_seen;
}

// The pointer stays valid until an observe forgets the session, since map entries do not move.
const Session* Detector::session(const std::string& key) const {
  const auto found = sessions_.find(key);
  return found == sessions_.end() ? nullptr : &found->second;
}

}  // namespace capture_core::meeting_detect
