/*
 * Works out the panel's frame position and inner size in physical pixels, and applies them through
 * the window system. Widths are kept in points and clamped before they are stored or used, then
 * multiplied by the target monitor's scale. The pin step reads the current geometry, computes the
 * target and writes only when something differs. The monitor lookups just search the list they are
 * given.
 */
#include "capture/panel/placement.h"

#include <cmath>

namespace panel::placement {

using window_system::Monitor;
using window_system::Point;
using window_system::Size;
using window_system::SizeLimits;
using window_system::Status;

namespace {

// Physical pixels of a length in points, rounded half away from zero; negative lengths give 0.
std::uint32_t to_pixels(double points, double scale) {
  const double pixels = std::round(points * scale);
  // Written as a negation so that NaN also gives 0; converting NaN or an out-of-range double to an
  // integer is undefined.
  if (!(pixels > 0)) return 0;
  if (pixels >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(pixels);
}

// Plain unsigned subtraction would wrap to a huge length when the inner size exceeds the outer.
std::uint32_t minus_or_zero(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

double clamp_width(double points) {
  if (points < kMinWidth) points = kMinWidth;
  if (points > kMaxWidth) points = kMaxWidth;
  return points;
}

double width_from_setting(const std::optional<nlohmann::json>& stored) {
  // A string such as "400" is not a number and gives 320, while the number 900 is clamped to 640.
  if (!stored || !stored->is_number()) return clamp_width(kDefaultWidth);
  return clamp_width(stored->get<double>());
}

std::optional<double> width_to_save(Size inner, double scale) {
  // An infinite scale would turn any width into 0 and store the minimum. With a scale of 2, 800
  // pixels give 400 points.
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  return clamp_width(inner.width / scale);
}

// With a 1920 by 1040 work area at x 0, scale 1, width 320, outer 330 by 630 and inner 320 by 600,
// the position is x 1590 and the inner size 320 by 1010.
Placement compute(const Monitor& monitor, double width_points, Size outer, Size inner) {
  const std::uint32_t width = to_pixels(width_points, monitor.scale);
  const std::uint32_t chrome = minus_or_zero(outer.height, inner.height);
  const std::uint32_t height = minus_or_zero(monitor.work_area.height, chrome);
  // The frame's side borders count too: the window manager keeps the whole frame inside the work
  // area, and a frame placed partly outside would be pushed back, moved again, and so on.
  const std::uint32_t side_chrome = minus_or_zero(outer.width, inner.width);
  // The right edge wraps around like the window system's own 32-bit coordinates.
  const auto right = static_cast<std::uint32_t>(monitor.work_area.x) + monitor.work_area.width;
  // For a monitor at x -1920 that is 1920 wide, the right edge wraps to 0 and the cast brings x
  // back as a negative number.
  const auto x = static_cast<std::int32_t>(right - width - side_chrome);
  return {{x, monitor.work_area.y}, {width, height}};
}

Status pin(window_system::WindowSystem& windows, std::string_view label, const Monitor& monitor,
           double width_points) {
  const auto outer = windows.outer_size(label);
  if (!outer.ok()) return common::err(outer.error());
  const auto inner = windows.inner_size(label);
  if (!inner.ok()) return common::err(inner.error());
  const auto position = windows.outer_position(label);
  if (!position.ok()) return common::err(position.error());

  const Placement target = compute(monitor, width_points, outer.value(), inner.value());
  // Position alone is not enough: a work area that only changed height keeps the same corner but
  // needs a new size.
  if (position.value() == target.position) {
    const auto now = windows.inner_size(label);
    if (!now.ok()) return common::err(now.error());
    if (now.value() == target.size) return window_system::done();
  }

  // Equal minimum and maximum heights leave only the width adjustable. The limits go first, since
  // those of a previous monitor could hold back the new size.
  const SizeLimits limits{to_pixels(kMinWidth, monitor.scale), to_pixels(kMaxWidth, monitor.scale),
                          target.size.height, target.size.height};
  if (auto s = windows.set_size_limits(label, limits); !s.ok()) return s;
  if (auto s = windows.set_size(label, target.size); !s.ok()) return s;
  return windows.set_position(label, target.position);
}

std::optional<Monitor> monitor_containing(const std::vector<Monitor>& monitors,
                                          window_system::CursorPosition point) {
  for (const Monitor& m : monitors) {
    const double left = m.bounds.x;
    const double top = m.bounds.y;
    // Right and bottom edges are excluded, so a point on the border of two adjacent monitors
    // belongs to just one.
    if (point.x >= left && point.x < left + m.bounds.width && point.y >= top && point.y < top + m.bounds.height) {
      return m;
    }
  }
  return std::nullopt;
}

std::size_t next_monitor_index(const std::vector<Monitor>& monitors, const std::optional<Monitor>& current) {
  if (current) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      // Monitors are matched by their top-left corner alone. With three monitors, index 2 is
      // followed by 0.
      if (monitors[i].bounds.x == current->bounds.x && monitors[i].bounds.y == current->bounds.y) {
        return (i + 1) % monitors.size();
      }
    }
  }
  // Valid only with two or more monitors, which move_display checks before calling.
  return 1;
}

}  // namespace panel::placement
