/*
 * Connects the application handle to the window rules. Most entry points build an AppHost on the
 * stack, call the matching rules function and drop the host; the commands also turn its answer
 * into a response. The remaining functions reach the GtkWindow directly. Window events are first
 * translated to the rules' own kinds, and a refusal travels back through the event. The panel must
 * be created before the other panel functions have an effect.
 */
#include "capture/panel/panel.h"

#include "webshell/gtk.h"

#include "capture/panel/app_host.h"
#include "capture/panel/rules.h"

namespace panel {

using app_host::AppHost;

namespace {

// Only the error's text crosses to the caller: panel_show without a panel answers "panel window
// missing".
webshell::Response respond(const rules::Answer& answer) {
  if (answer.ok()) return answer.value();
  return webshell::Error{answer.error().text};
}

std::optional<rules::WindowEvent> rule_event(webshell::WindowEvent::Kind kind) {
  using Kind = webshell::WindowEvent::Kind;
  switch (kind) {
    case Kind::CloseRequested:
      return rules::WindowEvent::CloseRequested;
    case Kind::Destroyed:
      return rules::WindowEvent::Destroyed;
    case Kind::Moved:
      return rules::WindowEvent::Moved;
    case Kind::ScaleFactorChanged:
      return rules::WindowEvent::ScaleChanged;
    case Kind::PageEnded:
      return rules::WindowEvent::PageEnded;
    // No rule handles a loaded page, so on_window_event returns before it builds a host.
    case Kind::PageLoaded:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

common::Result<void> create(webshell::App app) {
  webshell::WindowConfig config;
  config.label = host::kPanelWindow;
  config.page = "panel.html";
  config.opens_links = false;  // this window has no opener
  config.title = "Zemly";
  config.width = 320;
  config.height = 600;
  // Starting hidden lets style_as_panel run before the first show, and lets panel_show replace the
  // starting size by pinning first.
  config.visible = false;
  config.focus = false;
  config.closable = false;
  config.always_on_top = true;
  ZEMLY_TRY(app.create_window(config));
  GtkWindow* window = webshell::gtk::window(app, host::kPanelWindow);
  if (window == nullptr) return common::err("the panel window could not be found after its creation");

  gtk_window_system::style_as_panel(window);
  return {};
}

void show_main(webshell::App app) {
  AppHost host(app);
  rules::show_main(host);
}

void show_main_quietly(webshell::App app) {
  AppHost host(app);
  rules::show_main_quietly(host);
}

bool main_on_active_space(webshell::App app) {
  AppHost host(app);
  return rules::main_on_active_space(host);
}

bool panel_on_screen(webshell::App app) {
  AppHost host(app);
  return rules::panel_on_screen(host);
}

MainWindowFlags main_window_flags(webshell::App app) {
  GtkWindow* window = webshell::gtk::window(app, host::kMainWindow);
  if (window == nullptr) return {};
  // A widget has no GdkWindow until it is realized; such a window counts as not minimized.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const bool minimized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // GTK keeps the visible flag set on an iconified window, so a minimized window is explicitly
  // reported as not visible.
  return {gtk_widget_get_visible(GTK_WIDGET(window)) && !minimized, minimized, gtk_window_is_active(window) != FALSE};
}

void hide_window(webshell::App app, std::string_view label) {
  if (GtkWindow* window = webshell::gtk::window(app, label)) gtk_widget_hide(GTK_WIDGET(window));
}

void minimize_main(webshell::App app) {
  if (GtkWindow* window = webshell::gtk::window(app, host::kMainWindow)) gtk_window_iconify(window);
}

void show_panel_quietly(webshell::App app) {
  // The panel is made not to take the focus when it is mapped.
  if (GtkWindow* window = webshell::gtk::window(app, host::kPanelWindow)) gtk_widget_show(GTK_WIDGET(window));
}

void on_window_event(webshell::App app, webshell::WindowEvent& event) {
  const auto kind = rule_event(event.kind);
  if (!kind) return;
  AppHost host(app);
  // The flag is only ever raised here; a false answer leaves the event as it came.
  if (rules::on_window_event(host, event.window, *kind)) event.prevent_close = true;
}

void listen(webshell::App app) {
  // The handle is captured by value because the handler outlives this call, and the posted closure
  // outlives the handler's run.
  app.listen("panel:show-main", [app](const webshell::Event&) { app.post([app] { show_main(app); }); });
  app.listen("panel:move-display", [app](const webshell::Event&) {
    app.post([app] {
      AppHost host(app);
      rules::move_display(host);
    });
  });
}

webshell::Response panel_show(webshell::App app) {
  AppHost host(app);
  return respond(rules::panel_show(host));
}

webshell::Response panel_hide(webshell::App app) {
  AppHost host(app);
  return respond(rules::panel_hide(host));
}

webshell::Response main_present(webshell::App app) {
  AppHost host(app);
  return respond(rules::main_present(host));
}

// A main window that was visible needs nothing undone; otherwise the application is hidden, but
// only while the panel is on screen.
webshell::Response main_restore(webshell::App app, bool was_visible) {
  AppHost host(app);
  return respond(rules::main_restore(host, was_visible));
}

}  // namespace panel
