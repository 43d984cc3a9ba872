#pragma once

#include "webshell/app.h"

#include "capture/panel/gtk_window_system.h"
#include "capture/panel/host.h"

// The window rules' view of the running application: its GTK windows by label, the busy set, the
// event bus, the screenshot state and the panel settings store "panel.json". Cheap to build for each
// call; main thread only.
namespace panel::app_host {

class AppHost : public host::Host, private gtk_window_system::Directory {
 public:
  explicit AppHost(webshell::App app) : app_(app), windows_(*this) {}

  window_system::WindowSystem& windows() override { return windows_; }
  bool any_busy() override;
  bool any_unsaved() override;
  void forget_page() override;
  void emit_to(std::string_view window, std::string_view event) override;
  void emit_to_all(std::string_view event) override;
  void exit(int code) override;
  void exit_unless_held(std::chrono::milliseconds limit) override;
  void bump_aside_generation() override;
  std::optional<nlohmann::json> stored_width() override;
  void save_width(double points) override;

 private:
  GtkWindow* find(std::string_view label) override;
  std::vector<GtkWindow*> all() override;
  void destroy(std::string_view label) override;

  webshell::App app_;
  gtk_window_system::GtkWindowSystem windows_;
};

}  // namespace panel::app_host
