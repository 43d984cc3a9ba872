/*
 * Carries out the window rules' operations on GTK windows, which are looked up by label for each
 * call. Callers speak in physical pixels while GTK works in logical ones, so values are multiplied
 * by the scale on the way out and divided on the way in. An unknown label normally comes back as
 * an error; the two plain yes-or-no questions answer false instead. Some operations take an extra
 * step on X11, where the server or the window manager has to be asked or told directly.
 */
#include "capture/panel/gtk_window_system.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; this file means the window system's Status.
#undef Status

namespace panel::gtk_window_system {

using window_system::CursorPosition;
using window_system::Error;
using window_system::Monitor;
using window_system::Point;
using window_system::Rect;
using window_system::Result;
using window_system::Size;
using window_system::SizeLimits;
using window_system::Status;

namespace {

// The mark that style_as_panel sets and hide_application looks for.
constexpr const char* kCannotHide = "zemly-cannot-hide";

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// Zero and negative lengths become 0, as a negative one would turn into a huge unsigned number.
// 300 at scale 2 gives 600.
std::uint32_t to_physical(int logical, int scale) { return logical > 0 ? std::uint32_t(logical) * scale : 0; }
// Rounds to the nearest, halves away from zero: 301 at scale 2 is 150.5 and gives 151.
int to_logical(std::uint32_t physical, int scale) { return int(std::lround(double(physical) / scale)); }
// The signed form is for positions, which are negative left of or above the origin: -301 at scale
// 2 gives -151.
int to_logical(std::int32_t physical, int scale) { return int(std::lround(double(physical) / scale)); }

// The corner keeps its sign, while the lengths go through to_physical and cannot drop below 0.
Rect physical_rect(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, to_physical(r.width, scale), to_physical(r.height, scale)};
}

Monitor describe(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  // GDK may not know the model, and a std::string must not be built from null.
  const char* model = gdk_monitor_get_model(monitor);
  return {model ? model : "", physical_rect(geometry, scale), physical_rect(work_area, scale), double(scale)};
}

// The frame of a realized window in logical root coordinates; the inner area for one not yet realized
// (it has no frame yet).
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  return frame;
}

// The size of the window's own area (logical points). While the window is shown it is asked of the X
// server, as its frame is: GTK's idea of it lags behind a resize the window manager made until GTK
// has read the configure event, and the frame measured against that older size would count part of
// the window as decoration, a title bar's height more at each show.
void size_of(GtkWindow* window, int& width, int& height) {
  // The server is asked only for a realized, visible X11 window; in the other cases GTK's own
  // figure at the end is used.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk) && gdk_window_is_visible(gdk)) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    ::Window root = 0;
    // XGetGeometry insists on a place for each of these, though only the width and height are
    // used.
    int x = 0;
    int y = 0;
    unsigned int server_width = 0;
    unsigned int server_height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // The window may be gone on the server by now. Without the trap, GDK's handler would end the
    // program on such an X error.
    gdk_x11_display_error_trap_push(display);
    const bool known = XGetGeometry(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), &root, &x, &y, &server_width,
                                    &server_height, &border, &depth) != 0;
    // The pop stands first so that it runs whatever the call returned; skipping it would leave the
    // trap in place. A failure here falls through to GTK's figure.
    if (gdk_x11_display_error_trap_pop(display) == 0 && known) {
      const int scale = gdk_window_get_scale_factor(gdk);
      // The server counts device pixels, so 800 at scale 2 is a width of 400 in GTK's terms.
      width = int(server_width) / scale;
      height = int(server_height) / scale;
      return;
    }
  }
  gtk_window_get_size(window, &width, &height);
}

// A window not yet realized has no state to read and counts as not iconified.
bool iconified(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace

// Makes the window a floating tool panel: above others, on each workspace and absent from the
// taskbar and pager. The hints are set before the window is realized, so they are in place when it
// first appears.
void style_as_panel(GtkWindow* window) {
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  // Appearing must not take the keyboard from the window the user is working in.
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  // Any non-null pointer would do, as the reader only tests for presence.
  g_object_set_data(G_OBJECT(window), kCannotHide, GINT_TO_POINTER(1));
  // Realizing creates the GdkWindow that the next call needs, without showing anything.
  gtk_widget_realize(GTK_WIDGET(window));
  // Listing only move and resize asks the window manager not to offer minimize, maximize or close.
  gdk_window_set_functions(gtk_widget_get_window(GTK_WIDGET(window)), GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_RESIZE));
}

// The error names the label. The pointer is used within one operation and not stored, because the
// window may be destroyed between calls.
Result<GtkWindow*> GtkWindowSystem::window(std::string_view label) {
  if (GtkWindow* found = directory_.find(label)) return found;
  return common::err(Error{"no window \"" + std::string(label) + "\""});
}

bool GtkWindowSystem::exists(std::string_view label) { return directory_.find(label) != nullptr; }

Result<bool> GtkWindowSystem::is_visible(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  // GTK still counts an iconified window as visible, hence the second test.
  return gtk_widget_get_visible(GTK_WIDGET(w.value())) && !iconified(w.value());
}

Result<Size> GtkWindowSystem::inner_size(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  int width = 0;
  int height = 0;
  // The content area without decorations, which is also what set_size takes. outer_size measures
  // the frame instead.
  size_of(w.value(), width, height);
  const int scale = scale_of(w.value());
  return Size{to_physical(width, scale), to_physical(height, scale)};
}

Result<Size> GtkWindowSystem::outer_size(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  const GdkRectangle frame = frame_of(w.value());
  const int scale = scale_of(w.value());
  return Size{to_physical(frame.width, scale), to_physical(frame.height, scale)};
}

// The corner of the frame, so it includes the title bar and matches what set_position expects.
Result<Point> GtkWindowSystem::outer_position(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  const GdkRectangle frame = frame_of(w.value());
  const int scale = scale_of(w.value());
  return Point{frame.x * scale, frame.y * scale};
}

Result<double> GtkWindowSystem::scale_factor(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  return double(scale_of(w.value()));
}

Result<std::optional<Monitor>> GtkWindowSystem::current_monitor(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.value()));
  // A window not yet realized is on no monitor. That is a success with an empty value, unlike an
  // unknown label, which is an error.
  if (gdk == nullptr) return std::optional<Monitor>{};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (monitor == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>{describe(monitor)};
}

Result<std::optional<Monitor>> GtkWindowSystem::primary_monitor() {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  // A display need not have a primary monitor, so its absence is not an error either.
  if (monitor == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>{describe(monitor)};
}

Result<std::vector<Monitor>> GtkWindowSystem::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> all;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    all.push_back(describe(gdk_display_get_monitor(display, i)));
  }
  return all;
}

Result<CursorPosition> GtkWindowSystem::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return common::err(Error{"no pointer device"});
  int x = 0;
  int y = 0;
  GdkScreen* screen = nullptr;
  gdk_device_get_position(pointer, &screen, &x, &y);
  // The position comes in logical coordinates, so the scale is that of the monitor under the
  // pointer: (100, 50) at scale 2 becomes (200, 100). If no monitor is found the values pass
  // unscaled.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return CursorPosition{double(x) * scale, double(y) * scale};
}

Status GtkWindowSystem::show(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  gtk_widget_show(GTK_WIDGET(w.value()));
  // Showing alone would leave a minimized window minimized.
  gtk_window_deiconify(w.value());
  return window_system::done();
}

Status GtkWindowSystem::hide(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  gtk_widget_hide(GTK_WIDGET(w.value()));
  return window_system::done();
}

Status GtkWindowSystem::focus(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  // Presenting also shows and restores the window, then asks for the focus; the window manager may
  // still decline.
  gtk_window_present(w.value());
  return window_system::done();
}

Status GtkWindowSystem::destroy(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  // The lookup above only serves to report an unknown label; the directory does the destroying.
  directory_.destroy(label);
  return window_system::done();
}

// The limits apply to the content area, like set_size. Equal minimum and maximum values fix that
// dimension.
Status GtkWindowSystem::set_size_limits(std::string_view label, SizeLimits limits) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  const int scale = scale_of(w.value());
  GdkGeometry geometry{};
  geometry.min_width = to_logical(limits.min_width, scale);
  geometry.max_width = to_logical(limits.max_width, scale);
  geometry.min_height = to_logical(limits.min_height, scale);
  geometry.max_height = to_logical(limits.max_height, scale);
  // Only the flagged fields are read, so the rest of the zeroed structure has no effect.
  gtk_window_set_geometry_hints(w.value(), nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  return window_system::done();
}

Status GtkWindowSystem::set_size(std::string_view label, Size inner) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  const int scale = scale_of(w.value());
  // GTK refuses sizes below one pixel.
  gtk_window_resize(w.value(), std::max(1, to_logical(inner.width, scale)), std::max(1, to_logical(inner.height, scale)));
  return window_system::done();
}

Status GtkWindowSystem::set_position(std::string_view label, Point outer) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  const int scale = scale_of(w.value());
  // With GTK's default gravity the move places the corner of the frame, so a position read from
  // outer_position can be given back here.
  gtk_window_move(w.value(), to_logical(outer.x, scale), to_logical(outer.y, scale));
  return window_system::done();
}

// Brings the window into view and on top without taking the focus. Both the setting for mapping
// and, on X11, the user time are needed, since restoring a minimized window maps it again.
Status GtkWindowSystem::raise_quietly(std::string_view label) {
  const auto w = window(label);
  if (!w.ok()) return common::err(w.error());
  GtkWindow* win = w.value();
  // Remembered and put back after the show, so that a window which normally takes the focus still
  // does so next time.
  const bool focus_on_map = gtk_window_get_focus_on_map(win);
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_widget_show(GTK_WIDGET(win));
  gtk_window_set_focus_on_map(win, focus_on_map);
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win))) {
    // A user time of 0 tells the window manager not to focus the window when it maps it again.
    if (GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_set_user_time(gdk, 0);
    // Must follow the user time, which the window manager looks at when the window is mapped
    // again.
    gtk_window_deiconify(win);
    gdk_window_raise(gdk);
  }
  return window_system::done();
}

bool GtkWindowSystem::on_active_workspace(std::string_view label) {
  GtkWindow* win = directory_.find(label);
  // An unknown label and an unmapped window both answer false. A mapped widget has a GdkWindow, so
  // the pointer below needs no null check.
  if (win == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(win))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  if (!GDK_IS_X11_WINDOW(gdk)) return true;  // one workspace only
  // Read from the window's property on the server, so it reflects a move the user made through the
  // window manager.
  const guint32 desktop = gdk_x11_window_get_desktop(gdk);
  // 0xFFFFFFFF: on every workspace (sticky).
  return desktop == 0xFFFFFFFF || desktop == gdk_x11_screen_get_current_desktop(gdk_window_get_screen(gdk));
}

// Iconifies the application's mapped windows one by one. Panels marked by style_as_panel stay,
// since minimizing is not among the functions they offer.
Status GtkWindowSystem::hide_application() {
  for (GtkWindow* win : directory_.all()) {
    const bool cannot_hide = g_object_get_data(G_OBJECT(win), kCannotHide) != nullptr;
    // An unmapped window is already out of sight; iconifying it would make it come back iconified.
    if (!cannot_hide && gtk_widget_get_mapped(GTK_WIDGET(win))) gtk_window_iconify(win);
  }
  return window_system::done();
}

}  // namespace panel::gtk_window_system
