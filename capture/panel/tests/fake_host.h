#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/panel/host.h"
#include "capture/panel/tests/fake_window_system.h"

namespace panel::testing {

// A running application in memory: a fake window system with a main window and a hidden panel, a
// busy and an unsaved flag, and records of emitted events, exit requests and saved widths.
class FakeHost : public host::Host {
 public:
  FakeWindowSystem fake;
  bool busy = false;
  bool unsaved = false;
  std::vector<std::pair<std::string, std::string>> emitted;  // (window or "*", event)
  std::optional<int> exit_code;
  // The limit of the exit asked for unless the page holds writes by then; run_exit_limit ends it.
  std::optional<std::chrono::milliseconds> exit_limit;
  int aside_generation = 0;
  std::optional<nlohmann::json> width;

  FakeHost() {
    fake.windows["main"] = FakeWindow{.visible = true, .inner = {1180, 740}};
    fake.windows["panel"] = FakeWindow{.can_hide = false};
  }

  window_system::WindowSystem& windows() override { return fake; }
  bool any_busy() override { return busy; }
  bool any_unsaved() override { return unsaved; }
  void forget_page() override { busy = unsaved = false; }
  void emit_to(std::string_view window, std::string_view event) override {
    emitted.emplace_back(window, event);
  }
  void emit_to_all(std::string_view event) override { emitted.emplace_back("*", event); }
  void exit(int code) override { exit_code = code; }
  void exit_unless_held(std::chrono::milliseconds limit) override { exit_limit = limit; }
  // The limit passes: the exit happens unless the page reported something busy or held meanwhile.
  void run_exit_limit() {
    if (exit_limit && !busy && !unsaved) exit_code = 0;
    exit_limit.reset();
  }
  void bump_aside_generation() override { ++aside_generation; }
  std::optional<nlohmann::json> stored_width() override { return width; }
  void save_width(double points) override { width = points; }
};

}  // namespace panel::testing
