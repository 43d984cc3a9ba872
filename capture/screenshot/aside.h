#pragma once

#include "capture/screenshot/outcome.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

// Putting the application's own windows (the side panel and the main window) out of the way while the
// user picks the screen region, and bringing them back afterwards. Each later step runs only while the
// panel-hide counter still has the value read at the start, so a panel the UI hid meanwhile stays
// hidden.
namespace screenshot::aside {

// The main window before anything is put aside.
struct MainWindow {
  bool visible = false;
  bool minimized = false;
  bool on_active_space = false;
  bool focused = false;
};

enum class Mode { Hide, Minimize, Keep };

// The window steps; the application's implementation runs each on the main thread. A step that cannot
// run answers false (or an all-false MainWindow) and does nothing.
class Aside {
 public:
  virtual ~Aside() = default;
  virtual bool panel_visible() = 0;
  virtual MainWindow main_window() = 0;
  virtual bool hide_panel_if(std::uint64_t token) = 0;
  virtual bool hide_main_if(std::uint64_t token, Mode mode) = 0;
  virtual bool restore_main_quietly_if(std::uint64_t token, Mode mode) = 0;
  virtual void show_main() = 0;
  virtual bool show_panel_if(std::uint64_t token) = 0;
};

// Waits while the window manager carries out the hiding.
using Pause = std::function<void(std::chrono::milliseconds)>;

// Runs `capture` with the windows put aside as the origin asks and brings them back, also when the
// capture throws (the exception is passed on afterwards).
outcome::Outcome aside_while(Aside& aside, const std::atomic<std::uint64_t>& counter, outcome::Origin origin,
                             const Pause& pause, const std::function<outcome::Outcome()>& capture);

}  // namespace screenshot::aside
