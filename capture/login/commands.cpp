#include "capture/login/commands.h"

#include "capture/login/state.h"

namespace login::commands {

std::vector<router::Command> table() {
  return {
      {"login_cancel", {}, router::Runs::AtOnce, router::Windows::Any,
       [](router::Call call, webshell::Reply reply) {
         call.context.app->state<LoginState>().cancel = true;
         reply(nullptr);
       }},
  };
}

}  // namespace login::commands
