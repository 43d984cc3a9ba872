/*
 * Connects the command table to the screenshot code: the handler makes the window steps for the
 * calling application, and the request then runs with the real process runner and X11 permission
 * check.
 */
#include "capture/screenshot/commands.h"

#include "capture/config/config.h"
#include "capture/screenshot/take.h"

#include <thread>

namespace screenshot::commands {
webshell::Response screenshot_take(webshell::App app, outcome::Origin origin, aside::Aside& aside) {
  tool::ProcessRunner runner;
  tool::X11Permission permission;
  // Holds references to the two locals above, which works because take finishes before this
  // function returns.
  take::Parts parts{.runner = runner,
                    .permission = permission,
                    .aside = aside,
                    .pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
                    .temp = app.state<config::AppConfig>().folders.app_data / "screenshot-tmp"};
  return outcome::answer(take::take(app.state<slot::ScreenshotState>(), origin, parts));
}

// The handler keeps its own copy of aside_for, since it is called after this function has
// returned.
std::vector<router::Command> table(AsideFor aside_for) {
  return {
      {"screenshot_take", {{"origin", router::args::ArgType::Origin}}, router::Runs::Blocking, router::Windows::Any,
       [aside_for](router::Call c, webshell::Reply r) {
         const auto aside = aside_for(*c.context.app);
         // The router has checked the origin against the three names.
         r(screenshot_take(*c.context.app, outcome::origin_named(c.args.text("origin")).value(), *aside));
       }},
  };
}

}  // namespace screenshot::commands
