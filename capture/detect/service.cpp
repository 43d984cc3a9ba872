/*
 * Decides when the meeting card appears and goes, and what the user's answers and settings change.
 * A poll feeds the microphone users to the detector, the calendar link makes a card of its prompt,
 * and the card is recorded in the state before it is sent to the page, whose answers come back as
 * card events. Detector and card have a mutex each; where both are held, the card's is taken
 * first. Host calls are made with neither held.
 */
#include "capture/detect/service.h"

#include <algorithm>

namespace detect::service {
namespace {

using namespace std::chrono_literals;
using capture_core::meeting_detect::DetectSettings;
using capture_core::meeting_detect::Prompt;

constexpr auto kAppGoneAfter = 3s;
constexpr auto kCardLifetime = 30s;

// Emits "detect:show" and then, on the main thread, shows the card window if the card is still the one
// on screen.
void deliver(DetectState& state, const CardPayload& payload) {
  state.host->emit_to("detect", "detect:show", to_json(payload).dump());
  // The key is copied because the task runs later, when the payload may be gone. By then the card
  // may have been hidden or replaced, hence the second look at the shown key.
  state.host->on_main([&state, key = payload.key] {
    bool still_shown = false;
    {
      std::lock_guard lock(state.card_mutex);
      still_shown = state.card.shown_key == key;
    }
    if (still_shown) state.host->show_card_window();
  });
}

void start_meeting(DetectState& state) {
  hide_card(state);
  // One task does both, so the main window is shown before it is told to start.
  state.host->on_main([&state] {
    state.host->show_main();
    state.host->emit_to("main", "shell:start-meeting", "null");
  });
}

bool is_calendar_key(std::string_view key) { return key.starts_with(kCalendarKeyPrefix); }

}  // namespace

void load_settings(DetectState& state, const std::optional<nlohmann::json>& stored, std::int32_t own_pid) {
  std::optional<DetectSettings> settings;
  if (stored) settings = capture_core::meeting_detect::settings_from_json(*stored);
  std::lock_guard lock(state.detector_mutex);
  state.detector.set_settings(settings.value_or(DetectSettings{}));
  state.detector.exclude_pid(own_pid);
}

nlohmann::json settings_view(DetectState& state) {
  DetectSettings settings;
  {
    // Only the copy is made under the lock; the JSON is built afterwards.
    std::lock_guard lock(state.detector_mutex);
    settings = state.detector.settings();
  }
  nlohmann::json muted = nlohmann::json::array();
  for (const auto& app : settings.muted) muted.push_back({{"key", app.key}, {"name", app.name}});
  return {{"supported", state.supported.load()},
          {"enabled", settings.enabled},
          {"askOtherApps", settings.ask_other_apps},
          {"muted", std::move(muted)}};
}

common::Result<void> set_settings(DetectState& state, bool enabled, bool ask_other_apps) {
  DetectSettings settings;
  {
    // Reading, changing and writing back under one lock keeps an app muted from the card at the
    // same moment from being lost.
    std::lock_guard lock(state.detector_mutex);
    settings = state.detector.settings();
    settings.enabled = enabled;
    settings.ask_other_apps = ask_other_apps;
    state.detector.set_settings(settings);
  }
  if (!enabled) {
    std::optional<std::string> shown;
    {
      std::lock_guard lock(state.card_mutex);
      shown = state.card.shown_key;
    }
    // Only an app's card goes: a calendar card is not detection's to take away.
    if (shown && !is_calendar_key(*shown)) hide_card_if_shown(state, *shown);
  }
  return state.host->save_settings(settings);
}

common::Result<void> unmute(DetectState& state, const std::string& key) {
  DetectSettings settings;
  {
    std::lock_guard lock(state.detector_mutex);
    settings = state.detector.settings();
    // An unknown key removes nothing, and the settings are saved all the same.
    std::erase_if(settings.muted, [&](const auto& app) { return app.key == key; });
    state.detector.set_settings(settings);
  }
  return state.host->save_settings(settings);
}

void present(DetectState& state, CardPayload payload, Instant now) {
  {
    // Held across the check of the switch and the recording of the card. If detection is switched
    // off meanwhile, either this check sees it or set_settings() finds the key recorded here and
    // hides the card.
    std::lock_guard card_lock(state.card_mutex);
    bool enabled = false;
    {
      std::lock_guard detector_lock(state.detector_mutex);
      enabled = state.detector.settings().enabled;
    }
    // The switch is about apps on the microphone: the calendar's cards have a switch of their own,
    // which the calendar read before it chose the card (and counted the event as asked).
    if (!enabled && !is_calendar_key(payload.key)) return;
    state.card.shown_key = payload.key;
    state.card.shown_at = now;
    // Until the page has reported ready, the card waits as pending, and a newer one replaces it.
    // Its lifetime already runs from now.
    if (!state.card.ready) {
      state.card.pending = std::move(payload);
      return;
    }
  }
  deliver(state, payload);
}

void hide_card(DetectState& state) {
  {
    std::lock_guard lock(state.card_mutex);
    state.card.shown_key.reset();
    // Without this a page that becomes ready later would bring up a card already taken away.
    state.card.pending.reset();
  }
  state.host->emit_to("detect", "detect:hide", "null");
  state.host->on_main([&state] { state.host->hide_card_window(); });
}

void hide_card_if_shown(DetectState& state, const std::string& key) {
  bool shown = false;
  {
    std::lock_guard lock(state.card_mutex);
    // A late answer about an earlier card must not take away the one that has replaced it.
    shown = state.card.shown_key == key;
  }
  if (shown) hide_card(state);
}

void on_card_event(DetectState& state, std::string_view event, std::string_view payload) {
  if (event == "detect:ready") {
    std::optional<CardPayload> pending;
    {
      std::lock_guard lock(state.card_mutex);
      state.card.ready = true;
      // Taken out in the same step that marks the page ready, so the waiting card is delivered
      // once and later ones go out directly.
      pending = std::exchange(state.card.pending, std::nullopt);
    }
    if (pending) deliver(state, *pending);
    return;
  }
  const auto card = parse_card_event(payload);
  if (!card) return;
  if (event == "detect:start") {
    bool shown = false;
    {
      std::lock_guard lock(state.card_mutex);
      // Hiding the card clears the shown key, so a second "start" for the same card finds no match
      // and starts nothing.
      shown = state.card.shown_key == card->key;
    }
    if (!shown) return;
    state.calendar->set_picked(card->event_id);
    start_meeting(state);
  } else if (event == "detect:not-now") {
    state.calendar->decline(card->event_id);
    hide_card_if_shown(state, card->key);
  } else if (event == "detect:closed") {
    hide_card_if_shown(state, card->key);
  } else if (event == "detect:mute") {
    // A calendar key names an event and not an app, so there is nothing to mute and the card is
    // only hidden.
    if (!is_calendar_key(card->key)) {
      DetectSettings settings;
      {
        std::lock_guard lock(state.detector_mutex);
        state.detector.mute(card->key, card->name);
        settings = state.detector.settings();
      }
      // Muting from the card has nobody to tell about a failed save.
      (void)state.host->save_settings(settings);
    }
    hide_card_if_shown(state, card->key);
  }
}

bool poll(DetectState& state, capture_core::meeting_detect::MicUserSource& source, Instant now, std::int64_t now_unix,
          bool& read_before) {
  if (!state.supported) return false;
  auto users = source.read();
  if (!users) {
    // Detection is given up only if the source is unsupported before any read has succeeded. Every
    // other failure skips this poll and leaves the card as it is.
    if (users.error().unsupported && !read_before) {
      state.supported = false;
      return false;
    }
    return true;
  }
  read_before = true;
  const bool capturing = state.host->capturing();

  std::optional<std::string> shown_key;
  Instant shown_at{};
  {
    std::lock_guard lock(state.card_mutex);
    shown_key = state.card.shown_key;
    shown_at = state.card.shown_at;
  }

  std::optional<Prompt> prompt;
  bool hide = false;
  {
    std::lock_guard lock(state.detector_mutex);
    // A calendar card gives way to an app.
    const bool may_prompt = !shown_key || is_calendar_key(*shown_key);
    prompt = state.detector.observe(*users, now, capturing, may_prompt);
    if (shown_key) {
      const auto absent = state.detector.absent_for(*shown_key, now);
      // With a poll a second, an app gone for 3 seconds keeps its card and one gone for 4 loses
      // it; a card shown for more than 30 seconds goes in any case.
      hide = capturing || (absent && *absent > kAppGoneAfter) || now - shown_at > kCardLifetime;
    }
  }
  // Comes before the choice of a new card, so that a card presented in this same poll is not
  // hidden again.
  if (hide) hide_card(state);

  if (auto payload = state.calendar->choose(prompt, shown_key.has_value(), capturing, now_unix)) {
    present(state, std::move(*payload), now);
  }
  return true;
}

}  // namespace detect::service
