/*
 * Carries the detection rules' requests to the running application: events, main-thread tasks,
 * windows, the busy check and the settings store. It keeps only the application handle and the
 * function that shows the main window; the store is opened anew for each load or save.
 */
#include "capture/detect/app_host.h"

#include "capture/detect_card/detect_card.h"
#include "capture/shell/state.h"

#include "capture-core/system_audio/state.h"

#include "webshell/ext/extensions.h"
#include "webshell/ext/store.h"

namespace detect {

void AppHost::emit_to(std::string_view window, std::string_view event, const std::string& payload_json) {
  app_.emit_text_to(window, event, payload_json);
}

void AppHost::on_main(std::function<void()> task) { app_.post(std::move(task)); }

void AppHost::show_card_window() { (void)detect_card::show(app_); }

void AppHost::hide_card_window() { detect_card::hide(app_); }

void AppHost::show_main() { show_main_(app_); }

bool AppHost::capturing() {
  return app_.state<shell::ShellState>().any_busy() ||
         app_.state<capture_core::system_audio::SystemAudioState>().is_running();
}

common::Result<void> AppHost::save_settings(const capture_core::meeting_detect::DetectSettings& settings) {
  auto store = app_.state<webshell::ext::Extensions>().stores()->open(kSettingsStore);
  if (!store) return common::err(store.error());
  (*store)->set(kSettingsKey, capture_core::meeting_detect::to_json(settings));
  // A failure to open has already returned before anything was set; a failed save is passed on as
  // it is.
  return (*store)->save();
}

std::optional<nlohmann::json> AppHost::stored_settings() {
  auto store = app_.state<webshell::ext::Extensions>().stores()->open(kSettingsStore);
  // Looks the same to the caller as no stored settings, so detection then starts with the
  // defaults.
  if (!store) return std::nullopt;
  return (*store)->get(kSettingsKey);
}

}  // namespace detect
