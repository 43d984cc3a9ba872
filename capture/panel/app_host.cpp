/*
 * Passes the window rules' requests on to the running application: its shared states, its event
 * bus, its windows and the panel's stored width. Most methods look up what they need at the moment
 * of the call and keep nothing. The delayed exit is the exception, as it outlives the host that
 * started it.
 */
#include "capture/panel/app_host.h"

#include <memory>

#include "webshell/ext/extensions.h"
#include "webshell/gtk.h"

#include "capture/screenshot/slot.h"
#include "capture/shell/state.h"

namespace panel::app_host {

namespace {

// The panel's settings store and its one key: the width in logical points.
constexpr const char* kSettingsFile = "panel.json";
constexpr const char* kWidthKey = "width";

}  // namespace

bool AppHost::any_busy() { return app_.state<shell::ShellState>().any_busy(); }

bool AppHost::any_unsaved() { return app_.state<shell::ShellState>().any_unsaved(); }

void AppHost::forget_page() { app_.state<shell::ShellState>().forget_page(); }

// The event carries a null payload; its name is the whole message.
void AppHost::emit_to(std::string_view window, std::string_view event) { app_.emit_to(window, event, nullptr); }

void AppHost::emit_to_all(std::string_view event) { app_.emit(event, nullptr); }

void AppHost::exit(int code) { app_.exit(code); }

void AppHost::exit_unless_held(std::chrono::milliseconds limit) {
  // The timer owns its copy of the application handle; this host lasts only for the call.
  auto app = std::make_unique<webshell::App>(app_);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      +[](gpointer data) -> gboolean {
        const auto& app = *static_cast<webshell::App*>(data);
        const auto& shell = app.state<shell::ShellState>();
        // Asked when the timer fires, not when it is set, so work begun during the wait still
        // holds the exit.
        if (!shell.any_busy() && !shell.any_unsaved()) app.exit(0);
        // Fires once. Removing the source makes GLib run the destroy function below, which frees
        // the application copy.
        return G_SOURCE_REMOVE;
      },
      app.release(), +[](gpointer data) { const std::unique_ptr<webshell::App> owned(static_cast<webshell::App*>(data)); });
}

void AppHost::bump_aside_generation() {
  app_.state<screenshot::slot::ScreenshotState>().aside_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<nlohmann::json> AppHost::stored_width() {
  auto store = app_.state<webshell::ext::Extensions>().stores()->open(kSettingsFile);
  // A store that cannot be opened reads the same as a width never saved.
  if (!store) return std::nullopt;
  return (*store)->get(kWidthKey);
}

void AppHost::save_width(double points) {
  auto store = app_.state<webshell::ext::Extensions>().stores()->open(kSettingsFile);
  if (!store) return;
  (*store)->set(kWidthKey, points);
  (*store)->save();  // a width that cannot be saved is simply not remembered
}

GtkWindow* AppHost::find(std::string_view label) { return webshell::gtk::window(app_, label); }

std::vector<GtkWindow*> AppHost::all() {
  std::vector<GtkWindow*> windows;
  for (const auto& label : app_.window_labels()) {
    // A label without a GTK window is skipped, so callers of all() never meet a null.
    if (GtkWindow* window = find(label)) windows.push_back(window);
  }
  return windows;
}

void AppHost::destroy(std::string_view label) { app_.destroy_window(label); }

}  // namespace panel::app_host
