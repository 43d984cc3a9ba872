/*
 * Lets a WebDriver session take over the main window's existing web view in test builds; other
 * builds get stubs that do nothing. allow_automation connects the session handler, which in turn
 * connects the one that hands out the view.
 */
#include "gtk/automation.h"

#include <cstdlib>

#include "gtk/core.h"

namespace webshell::gtk {

#if ZEMLY_TEST_BUILD

bool automation_enabled() {
  // Read once, at the first call; any value counts, even an empty one.
  static const bool enabled = std::getenv("ZEMLY_TEST_AUTOMATION") != nullptr;
  return enabled;
}

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  detail::WindowSlot* main = static_cast<detail::Core*>(data)->slot("main");
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* core = static_cast<detail::Core*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, core->context.info.name.c_str());
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so this one is dropped.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), core);
}

}  // namespace

void allow_automation(detail::Core& core, WebKitWebContext* context) {
  if (!automation_enabled()) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &core);
}

#else

bool automation_enabled() { return false; }
void allow_automation(detail::Core&, WebKitWebContext*) {}

#endif

}  // namespace webshell::gtk
