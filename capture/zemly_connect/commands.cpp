#include "capture/zemly_connect/commands.h"

#include "capture/zemly_connect/state.h"

namespace zemly_connect::commands {

std::vector<router::Command> table() {
  return {
      {"zemly_connect_cancel", {}, router::Runs::AtOnce, router::Windows::Any,
       [](router::Call call, webshell::Reply reply) {
         call.context.app->state<ConnectState>().cancel = true;
         reply(nullptr);
       }},
  };
}

}  // namespace zemly_connect::commands
