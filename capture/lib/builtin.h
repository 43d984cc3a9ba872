#pragma once

#include "lib/router.h"

// The commands whose whole body lives in the router: they only flip a flag, replace the busy set or end
// the application.
namespace lib::builtin {

// Replaces the busy-module set with the given names.
void set_busy(router::Call call, webshell::Reply reply);
// Ends the application with exit code 0; the exit runs through the event loop.
void quit_app(router::Call call, webshell::Reply reply);
// Asks the running browser sign-in to stop.
void login_cancel(router::Call call, webshell::Reply reply);
// Asks the running account connect to stop.
void zemly_connect_cancel(router::Call call, webshell::Reply reply);
// Asks the running calendar sign-in to stop; one flag for the whole calendar, whatever the provider.
void calendar_cancel_connect(router::Call call, webshell::Reply reply);

}  // namespace lib::builtin
