#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/panel/window_system.h"

// What the window rules of the main window, the side panel and the menu need from the running
// application, so the rules can run against a fake.
namespace panel::host {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPanelWindow = "panel";

class Host {
 public:
  virtual ~Host() = default;

  virtual window_system::WindowSystem& windows() = 0;
  // Whether the web UI has reported a busy module.
  virtual bool any_busy() = 0;
  // Whether the web UI has reported a module holding writes the disk has not taken (held, queued or
  // under way).
  virtual bool any_unsaved() = 0;
  // Forgets the busy modules and the unsaved writes the web UI reported.
  virtual void forget_page() = 0;
  // Sends an event with the payload null; a failure to send is dropped.
  virtual void emit_to(std::string_view window, std::string_view event) = 0;
  virtual void emit_to_all(std::string_view event) = 0;
  // Asks the event loop to end with this exit code.
  virtual void exit(int code) = 0;
  // Once `limit` has passed, asks the event loop to end with exit code 0 unless the web UI has
  // reported a busy module or writes the disk has not taken by then.
  virtual void exit_unless_held(std::chrono::milliseconds limit) = 0;
  // Cancels the window actions a running screenshot still has to do.
  virtual void bump_aside_generation() = 0;
  // The "width" of the panel settings store; none when absent or the store cannot be read.
  virtual std::optional<nlohmann::json> stored_width() = 0;
  // Stores "width" and saves the store file; failures are ignored.
  virtual void save_width(double points) = 0;
};

}  // namespace panel::host
