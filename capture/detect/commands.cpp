/*
 * Binds the settings commands to the service functions: each handler fetches the one DetectState
 * from the call's application, runs the function and replies before it returns.
 */
#include "capture/detect/commands.h"

#include "capture/detect/service.h"
#include "capture/detect/state.h"

namespace detect::commands {
namespace {

// Null, or the save error's text.
webshell::Response answer(const common::Result<void>& saved) {
  if (!saved) return webshell::Error{saved.error()};
  return nlohmann::json(nullptr);
}

DetectState& state_of(const router::Call& call) { return call.context.app->state<DetectState>(); }

}  // namespace

std::vector<router::Command> table() {
  using router::Call;
  using router::args::ArgType;
  // The handlers fetch arguments by the names declared here, so both places must change together.
  return {
      {"detect_settings_get", {}, router::Runs::AtOnce, router::Windows::Any,
       [](Call c, webshell::Reply r) { r(service::settings_view(state_of(c))); }},
      {"detect_settings_set", {{"enabled", ArgType::Bool}, {"askOtherApps", ArgType::Bool}}, router::Runs::AtOnce,
       router::Windows::Any,
       [](Call c, webshell::Reply r) {
         // An error here concerns the save only: by then the detector already works with the new
         // settings.
         r(answer(service::set_settings(state_of(c), c.args.flag("enabled"), c.args.flag("askOtherApps"))));
       }},
      {"detect_unmute", {{"key", ArgType::Text}}, router::Runs::AtOnce, router::Windows::Any,
       [](Call c, webshell::Reply r) { r(answer(service::unmute(state_of(c), c.args.text("key")))); }},
  };
}

}  // namespace detect::commands
