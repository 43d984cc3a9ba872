#include "capture/screenshot/commands.h"

#include "capture/config/config.h"
#include "capture/panel/panel.h"
#include "capture/screenshot/take.h"

#include <thread>

namespace screenshot::commands {
namespace {

using aside::MainWindow;
using aside::Mode;

// The window steps on the main thread, each waited for; a step whose answer does not come (the loop
// ended) did nothing.
class AppAside final : public aside::Aside {
 public:
  explicit AppAside(webshell::App app) : app_(app) {}

  bool panel_visible() override { return on_main([app = app_] { return panel::panel_on_screen(app); }); }

  MainWindow main_window() override {
    return app_
        .post_and_wait([app = app_] {
          const auto flags = panel::main_window_flags(app);
          return MainWindow{flags.visible, flags.minimized, panel::main_on_active_space(app), flags.focused};
        })
        .value_or(MainWindow{});
  }

  bool hide_panel_if(std::uint64_t token) override {
    return if_unchanged(token, [](webshell::App app) { panel::hide_window(app, "panel"); });
  }

  bool hide_main_if(std::uint64_t token, Mode mode) override {
    return if_unchanged(token, [mode](webshell::App app) {
      if (mode == Mode::Hide) panel::hide_window(app, "main");
      if (mode == Mode::Minimize) panel::minimize_main(app);
    });
  }

  bool restore_main_quietly_if(std::uint64_t token, Mode mode) override {
    return if_unchanged(token, [mode](webshell::App app) {
      if (mode == Mode::Hide) panel::show_main_quietly(app);
    });
  }

  void show_main() override { app_.post_and_wait([app = app_] { panel::show_main(app); }); }

  bool show_panel_if(std::uint64_t token) override { return if_unchanged(token, panel::show_panel_quietly); }

 private:
  template <class F>
  bool on_main(F step) {
    return app_.post_and_wait(std::move(step)).value_or(false);
  }
  // Runs the step only while the panel-hide counter, read on the main thread, still equals the token.
  bool if_unchanged(std::uint64_t token, std::function<void(webshell::App)> step) {
    return on_main([app = app_, token, step = std::move(step)] {
      if (app.state<slot::ScreenshotState>().aside_generation.load() != token) return false;
      step(app);
      return true;
    });
  }

  webshell::App app_;
};

}  // namespace

webshell::Response screenshot_take(webshell::App app, outcome::Origin origin) {
  tool::ProcessRunner runner;
  tool::X11Permission permission;
  AppAside aside(app);
  take::Parts parts{runner, permission, aside, [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
  parts.temp = app.state<config::AppConfig>().folders.app_data / "screenshot-tmp";
  return outcome::answer(take::take(app.state<slot::ScreenshotState>(), origin, parts));
}

std::vector<router::Command> table() {
  return {
      {"screenshot_take", {{"origin", router::args::ArgType::Origin}}, router::Runs::Blocking, router::Windows::Any,
       [](router::Call c, webshell::Reply r) {
         // The router has checked the origin against the three names.
         r(screenshot_take(*c.context.app, outcome::origin_named(c.args.text("origin")).value()));
       }},
  };
}

}  // namespace screenshot::commands
