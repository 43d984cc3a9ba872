/*
 * Puts a window at the top-right corner of a monitor's work area and shows it. The monitor is
 * chosen first, then the corner is worked out from its scale, and a failure at either window call
 * goes back to the caller.
 */
#include "capture/detect_card/placement.h"

#include "capture/panel/placement.h"

#include <cmath>

namespace detect_card::placement {

using panel::window_system::Monitor;
using panel::window_system::Point;

namespace {
// Halves round away from zero: 10 points at scale 1.25 give 12.5, so 13.
std::int32_t points(double value, double scale) { return static_cast<std::int32_t>(std::round(value * scale)); }
}  // namespace

Point corner(const Monitor& monitor) {
  const auto& area = monitor.work_area;
  return {area.x + static_cast<std::int32_t>(area.width) - points(kWidthPoints, monitor.scale) -
              points(kMarginPoints, monitor.scale),
          area.y + points(kMarginPoints, monitor.scale)};
}

// A failed query or a pointer outside every monitor falls through to the window's current monitor,
// then the primary one.
std::optional<Monitor> choose_monitor(panel::window_system::WindowSystem& windows, std::string_view label) {
  const auto cursor = windows.cursor_position();
  const auto all = windows.monitors();
  if (cursor && all) {
    if (auto under = panel::placement::monitor_containing(*all, *cursor)) return under;
  }
  if (auto current = windows.current_monitor(label); current && *current) return **current;
  if (auto primary = windows.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

panel::window_system::Status place_and_show(panel::window_system::WindowSystem& windows, std::string_view label) {
  const auto monitor = choose_monitor(windows, label);
  if (!monitor) return common::err(panel::window_system::Error{"no monitor"});
  // Moved before it is shown, so a failed move leaves it unshown.
  if (auto moved = windows.set_position(label, corner(*monitor)); !moved) return moved;
  return windows.show(label);
}

}  // namespace detect_card::placement
