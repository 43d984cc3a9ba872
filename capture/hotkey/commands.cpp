/*
 * Connects the app's HotkeyState to the command router: each table entry runs its function and
 * replies with the result.
 */
#include "capture/hotkey/commands.h"

#include "capture/hotkey/x11.h"

namespace hotkey::commands {

state::Press press_to_main(webshell::App app) {
  // The callback holds its own copy of app, since it is called after this function has returned.
  return [app] { app.emit_to("main", "hotkey:screenshot", nullptr); };
}

webshell::Response hotkey_register(webshell::App app) {
  auto registrar = x11::X11Registrar::for_display(gdk_display_get_default());
  // Off X11 the optional is empty and a null pointer goes in, which the state answers as
  // unsupported.
  const auto status = app.state<state::HotkeyState>().register_key(registrar ? &*registrar : nullptr,
                                                                   state::kScreenshotKey, press_to_main(app));
  return status.to_json();
}

webshell::Response hotkey_unregister(webshell::App app) {
  app.state<state::HotkeyState>().unregister();
  return nlohmann::json(nullptr);
}

std::vector<router::Command> table() {
  using router::Call;
  return {
      {"hotkey_register", {}, router::Runs::AtOnce, router::Windows::Any,
       [](Call c, webshell::Reply r) { r(hotkey_register(*c.context.app)); }},
      {"hotkey_unregister", {}, router::Runs::AtOnce, router::Windows::Any,
       [](Call c, webshell::Reply r) { r(hotkey_unregister(*c.context.app)); }},
  };
}

}  // namespace hotkey::commands
