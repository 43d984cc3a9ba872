#pragma once

#include <webkit2/webkit2.h>

namespace webshell::detail {
class Core;
}

// WebDriver automation of the web views, for end-to-end tests of the real application. Only test
// builds have it, and only when the environment sets ZEMLY_TEST_AUTOMATION; a release build never
// lets a driver in.
namespace webshell::gtk {

bool automation_enabled();

// Lets WebKitWebDriver start a session on the context. A session's new browsing context is the web
// view of window "main" (the application makes its own windows; the driver adopts them).
void allow_automation(detail::Core& core, WebKitWebContext* context);

}  // namespace webshell::gtk
