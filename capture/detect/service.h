#pragma once

#include "capture/detect/state.h"

#include "capture-core/meeting_detect/mic_users.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Meeting detection's rules over its state: the settings, one poll of the "meeting-detect" thread, the
// card's show and hide, and the card page's events. Every function may run on any thread; window work
// goes to the main thread through the state's host. The state's host and calendar must be set.
namespace detect::service {

using capture_core::meeting_detect::Instant;

// The stored "settings" of "detect.json" (defaults when missing or invalid) for the detector, whose
// own process id never counts as a microphone user.
void load_settings(DetectState& state, const std::optional<nlohmann::json>& stored, std::int32_t own_pid);

// {"supported", "enabled", "askOtherApps", "muted"}.
nlohmann::json settings_view(DetectState& state);
// Changes the two switches (an app's card on screen goes when detection is switched off) and saves
// them.
common::Result<void> set_settings(DetectState& state, bool enabled, bool ask_other_apps);
// Removes the app from the muted list and saves the settings.
common::Result<void> unmute(DetectState& state, const std::string& key);

// Shows the card, now or once the card page is ready; an app's card only while detection is on (a
// calendar card whatever detection's switch says).
void present(DetectState& state, CardPayload payload, Instant now);
void hide_card(DetectState& state);
void hide_card_if_shown(DetectState& state, const std::string& key);

// One of the card page's events ("detect:ready", "detect:start", "detect:not-now", "detect:closed",
// "detect:mute") with its payload as sent; a payload that does not parse is ignored.
void on_card_event(DetectState& state, std::string_view event, std::string_view payload);

// One poll, after the thread's pause: false when the thread should end (detection unsupported or the
// main window gone). `read_before` says whether a read of the microphone users has succeeded since the
// thread started, and is kept up to date.
bool poll(DetectState& state, capture_core::meeting_detect::MicUserSource& users, Instant now, std::int64_t now_unix,
          bool& read_before);

}  // namespace detect::service
