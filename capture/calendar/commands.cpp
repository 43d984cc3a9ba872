#include "capture/calendar/commands.h"

#include "capture/calendar/state.h"

namespace calendar::commands {

std::vector<router::Command> table() {
  return {
      {"calendar_cancel_connect", {{"provider", router::args::ArgType::Provider}}, router::Runs::AtOnce,
       router::Windows::Any,
       [](router::Call call, webshell::Reply reply) {
         call.context.app->state<CalendarState>().signin_cancel = true;
         reply(nullptr);
       }},
  };
}

}  // namespace calendar::commands
