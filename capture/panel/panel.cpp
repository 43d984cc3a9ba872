#include "panel/panel.h"

#include <webshell/gtk.h>

#include "panel/app_host.h"
#include "panel/rules.h"

namespace panel {

using app_host::AppHost;

namespace {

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
  }
  return std::nullopt;
}

}  // namespace

webshell::Status create(webshell::App app) {
  const webshell::WindowConfig config{
      .label = std::string(host::kPanelWindow),
      .page = "panel.html",
      .title = "Zemly",
      .width = 320,
      .height = 600,
      .visible = false,
      .focus = false,
      .resizable = true,
      .closable = false,
      .decorations = true,
      .always_on_top = true,
  };
  if (auto failed = app.create_window(config)) return failed;
  GtkWindow* window = webshell::gtk::window(app, host::kPanelWindow);
  if (window == nullptr) return "the panel window could not be found after its creation";

  // A floating tool window: above the others, on every workspace, in no taskbar or pager, and it does
  // not take the focus from the meeting application when it appears.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  gtk_window_system::set_can_hide(window, false);
  // Only moving and resizing: no minimise, maximise or close among the window manager's actions.
  gtk_widget_realize(GTK_WIDGET(window));
  gdk_window_set_functions(gtk_widget_get_window(GTK_WIDGET(window)),
                           GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_RESIZE));
  return std::nullopt;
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

void on_window_event(webshell::App app, webshell::WindowEvent& event) {
  const auto kind = rule_event(event.kind);
  if (!kind) return;
  AppHost host(app);
  if (rules::on_window_event(host, event.window, *kind)) event.prevent_close = true;
}

void listen(webshell::App app) {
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

webshell::Response main_restore(webshell::App app, bool was_visible) {
  AppHost host(app);
  return respond(rules::main_restore(host, was_visible));
}

}  // namespace panel
