#pragma once

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The window operations the main window and the side panel need, behind one small interface so the
// placement and guard rules can be tested against a fake. All sizes and positions are physical pixels;
// an adapter that works in logical units converts at its edge.
namespace panel::window_system {

// A failed window operation, with the text a command answers when it passes the failure on.
struct Error {
  std::string text;
};

// A value or the error that prevented it.
template <class T>
using Result = common::Result<T, Error>;

// Success without a value, or the error.
using Status = Result<void>;
inline Status done() { return {}; }

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// One display: its whole area and its work area (the part not covered by panels and docks).
struct Monitor {
  std::string name;
  Rect bounds;
  Rect work_area;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct CursorPosition {
  double x = 0;
  double y = 0;
};

// Bounds on a window's inner size; the user can resize only within them.
struct SizeLimits {
  std::uint32_t min_width = 0;
  std::uint32_t max_width = 0;
  std::uint32_t min_height = 0;
  std::uint32_t max_height = 0;
  bool operator==(const SizeLimits&) const = default;
};

// Windows are named by their label ("main", "panel"); an operation on a label with no window fails.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual bool exists(std::string_view label) = 0;
  // Mapped and not iconified.
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<Size> inner_size(std::string_view label) = 0;
  // The size of the frame, decorations included.
  virtual Result<Size> outer_size(std::string_view label) = 0;
  // Top-left corner of the frame.
  virtual Result<Point> outer_position(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  // The monitor the window is on; none when it cannot be told.
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Every monitor, in the system's order.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<CursorPosition> cursor_position() = 0;

  // Maps and de-iconifies the window; a window made not to take the focus when it appears (the side
  // panel) stays unfocused.
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // Raises the window and gives it the focus, which brings the application forward.
  virtual Status focus(std::string_view label) = 0;
  // Queues the window's destruction to the event loop.
  virtual Status destroy(std::string_view label) = 0;
  virtual Status set_size_limits(std::string_view label, SizeLimits limits) = 0;
  virtual Status set_size(std::string_view label, Size inner) = 0;
  virtual Status set_position(std::string_view label, Point outer) = 0;
  // Brings the window to the front without focusing it or activating the application.
  virtual Status raise_quietly(std::string_view label) = 0;
  virtual bool on_active_workspace(std::string_view label) = 0;
  // Iconifies every window of the application that may hide (all but the side panel).
  virtual Status hide_application() = 0;
};

}  // namespace panel::window_system
