#pragma once

#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "capture/panel/window_system.h"

// The window system on GTK 3. GTK measures in logical pixels; this adapter converts to and from the
// physical pixels of the window rules with each window's (or monitor's) scale factor. Main thread only.
namespace panel::gtk_window_system {

// Where the adapter finds the application's windows.
class Directory {
 public:
  virtual ~Directory() = default;
  // Null when no window has the label.
  virtual GtkWindow* find(std::string_view label) = 0;
  virtual std::vector<GtkWindow*> all() = 0;
  // Queues the window's destruction to the event loop.
  virtual void destroy(std::string_view label) = 0;
};

// Makes the window the side panel: a utility window kept above the others, on every workspace, in no
// taskbar or pager, not focused when it appears, with no minimise, maximise or close action, and left
// on screen when the application hides. Call before the window is first shown.
void style_as_panel(GtkWindow* window);

class GtkWindowSystem : public window_system::WindowSystem {
 public:
  explicit GtkWindowSystem(Directory& directory) : directory_(directory) {}

  bool exists(std::string_view label) override;
  window_system::Result<bool> is_visible(std::string_view label) override;
  window_system::Result<window_system::Size> inner_size(std::string_view label) override;
  window_system::Result<window_system::Size> outer_size(std::string_view label) override;
  window_system::Result<window_system::Point> outer_position(std::string_view label) override;
  window_system::Result<double> scale_factor(std::string_view label) override;
  window_system::Result<std::optional<window_system::Monitor>> current_monitor(std::string_view label) override;
  window_system::Result<std::optional<window_system::Monitor>> primary_monitor() override;
  window_system::Result<std::vector<window_system::Monitor>> monitors() override;
  window_system::Result<window_system::CursorPosition> cursor_position() override;

  window_system::Status show(std::string_view label) override;
  window_system::Status hide(std::string_view label) override;
  window_system::Status focus(std::string_view label) override;
  window_system::Status destroy(std::string_view label) override;
  window_system::Status set_size_limits(std::string_view label, window_system::SizeLimits limits) override;
  window_system::Status set_size(std::string_view label, window_system::Size inner) override;
  window_system::Status set_position(std::string_view label, window_system::Point outer) override;
  window_system::Status raise_quietly(std::string_view label) override;
  bool on_active_workspace(std::string_view label) override;
  window_system::Status hide_application() override;

 private:
  window_system::Result<GtkWindow*> window(std::string_view label);
  Directory& directory_;
};

}  // namespace panel::gtk_window_system
