#pragma once

#include "capture/detect/host.h"

#include "webshell/app.h"

#include <functional>

// Meeting detection's view of the running application: the event bus, the main thread, the card
// window, the busy set, the system-sound connection and the settings store "detect.json".
namespace detect {

inline constexpr const char* kSettingsStore = "detect.json";
inline constexpr const char* kSettingsKey = "settings";

class AppHost final : public Host {
 public:
  // `show_main` brings the main window forward (the panel module's, passed in by the application).
  AppHost(webshell::App app, std::function<void(webshell::App)> show_main)
      : app_(app), show_main_(std::move(show_main)) {}

  void emit_to(std::string_view window, std::string_view event, const std::string& payload_json) override;
  void on_main(std::function<void()> task) override;
  void show_card_window() override;
  void hide_card_window() override;
  void show_main() override;
  bool capturing() override;
  common::Result<void> save_settings(const capture_core::meeting_detect::DetectSettings& settings) override;

  // The stored "settings", none when the store cannot be opened or holds none.
  std::optional<nlohmann::json> stored_settings();

 private:
  webshell::App app_;
  std::function<void(webshell::App)> show_main_;
};

}  // namespace detect
