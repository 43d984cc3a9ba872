#pragma once

#include "common/result.h"

#include "capture-core/meeting_detect/detector.h"

#include <functional>
#include <string>
#include <string_view>

// What meeting detection needs of the running application, so its rules can run against a fake.
namespace detect {

class Host {
 public:
  virtual ~Host() = default;
  // Sends an event with a JSON payload to one window; failures are dropped.
  virtual void emit_to(std::string_view window, std::string_view event, const std::string& payload_json) = 0;
  // Runs the task on the main thread, later; the window operations below run only there.
  virtual void on_main(std::function<void()> task) = 0;
  // Places and shows the card window; failures are dropped.
  virtual void show_card_window() = 0;
  // Hides the card window when it exists.
  virtual void hide_card_window() = 0;
  // Shows and focuses the main window.
  virtual void show_main() = 0;
  // A meeting capture is in progress: a busy module of the web UI, or a system-sound connection.
  virtual bool capturing() = 0;
  // Writes "settings" of "detect.json" and saves the file; the error's text on failure.
  virtual common::Result<void> save_settings(const capture_core::meeting_detect::DetectSettings& settings) = 0;
};

}  // namespace detect
