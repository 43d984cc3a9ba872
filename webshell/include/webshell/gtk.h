#pragma once

#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/app.h"

// GTK access for the code that manages windows itself (panel, menu). Main thread only.
namespace webshell::gtk {

GtkApplication* application(const App& app);
// Null when no window has that label.
GtkWindow* window(const App& app, std::string_view label);
WebKitWebView* web_view(const App& app, std::string_view label);

}  // namespace webshell::gtk
