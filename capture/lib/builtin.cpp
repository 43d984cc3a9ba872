/*
 * Handlers that make one call or set one flag on the application's state and answer null right
 * away; for the cancels, null means the flag is set, not that the work has ended.
 */
#include "lib/builtin.h"

#include "calendar/state.h"
#include "login/state.h"
#include "shell/state.h"
#include "zemly_connect/state.h"

#include <webshell/app.h>

namespace lib::builtin {

void set_busy(router::Call call, webshell::Reply reply) {
  call.context.app->state<shell::ShellState>().set_busy(call.args.texts("modules"));
  reply(nullptr);
}

void quit_app(router::Call call, webshell::Reply reply) {
  call.context.app->exit(0);
  reply(nullptr);
}

void login_cancel(router::Call call, webshell::Reply reply) {
  // sign_in clears this flag as it starts, so a cancel sent while nothing runs does not stop the
  // next sign-in.
  call.context.app->state<login::LoginState>().cancel = true;
  reply(nullptr);
}

void zemly_connect_cancel(router::Call call, webshell::Reply reply) {
  call.context.app->state<zemly_connect::ConnectState>().cancel = true;
  reply(nullptr);
}

void calendar_cancel_connect(router::Call call, webshell::Reply reply) {
  call.context.app->state<calendar::CalendarState>().signin_cancel = true;
  reply(nullptr);
}

}  // namespace lib::builtin
