#include "capture/panel/screenshot_aside.h"

#include "capture/panel/panel.h"
#include "capture/screenshot/slot.h"

namespace panel {
namespace {

using screenshot::aside::MainWindow;
using screenshot::aside::Mode;

// The window steps on the main thread, each waited for; a step whose answer does not come (the loop
// ended) did nothing.
class AppAside final : public screenshot::aside::Aside {
 public:
  explicit AppAside(webshell::App app) : app_(app) {}

  bool panel_visible() override { return on_main([app = app_] { return panel_on_screen(app); }); }

  MainWindow main_window() override {
    return app_
        .post_and_wait([app = app_] {
          const auto flags = main_window_flags(app);
          return MainWindow{flags.visible, flags.minimized, main_on_active_space(app), flags.focused};
        })
        .value_or(MainWindow{});
  }

  bool hide_panel_if(std::uint64_t token) override {
    return if_unchanged(token, [](webshell::App app) { hide_window(app, "panel"); });
  }

  bool hide_main_if(std::uint64_t token, Mode mode) override {
    return if_unchanged(token, [mode](webshell::App app) {
      if (mode == Mode::Hide) hide_window(app, "main");
      if (mode == Mode::Minimize) minimize_main(app);
    });
  }

  bool restore_main_quietly_if(std::uint64_t token, Mode mode) override {
    return if_unchanged(token, [mode](webshell::App app) {
      if (mode == Mode::Hide) show_main_quietly(app);
    });
  }

  void show_main() override { app_.post_and_wait([app = app_] { panel::show_main(app); }); }

  bool show_panel_if(std::uint64_t token) override { return if_unchanged(token, show_panel_quietly); }

 private:
  template <class F>
  bool on_main(F step) {
    return app_.post_and_wait(std::move(step)).value_or(false);
  }
  // Runs the step only while the panel-hide counter, read on the main thread, still equals the token.
  bool if_unchanged(std::uint64_t token, std::function<void(webshell::App)> step) {
    return on_main([app = app_, token, step = std::move(step)] {
      if (app.state<screenshot::slot::ScreenshotState>().aside_generation.load() != token) return false;
      step(app);
      return true;
    });
  }

  webshell::App app_;
};

}  // namespace

std::unique_ptr<screenshot::aside::Aside> screenshot_aside(webshell::App app) { return std::make_unique<AppAside>(app); }

}  // namespace panel
