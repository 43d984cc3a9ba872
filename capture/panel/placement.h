#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/panel/window_system.h"

// Where the side panel goes: pinned to the right edge of a monitor's work area at full work-area
// height, as wide as the saved width (logical points) times the monitor's scale.
namespace panel::placement {

inline constexpr double kDefaultWidth = 320;
inline constexpr double kMinWidth = 240;
inline constexpr double kMaxWidth = 640;

// Below the minimum becomes the minimum, then above the maximum becomes the maximum.
double clamp_width(double points);

// The width to pin with, from the stored "width" value: a number is clamped; anything else, or no
// value at all, is the default width.
double width_from_setting(const std::optional<nlohmann::json>& stored);

// The width worth saving when the panel is hidden: its inner width in points, clamped. None when the
// scale factor cannot give a sensible width.
std::optional<double> width_to_save(window_system::Size inner, double scale);

struct Placement {
  window_system::Point position;  // of the frame
  window_system::Size size;       // inner
};

// The panel's place on the monitor: the frame's right edge on the work area's right edge, the frame as
// tall as the work area (outer minus inner is the frame's decoration).
Placement compute(const window_system::Monitor& monitor, double width_points, window_system::Size outer,
                  window_system::Size inner);

// Sizes and places the window at the monitor's right edge. A window already there is left untouched,
// which ends the chain of move events that each placement causes.
window_system::Status pin(window_system::WindowSystem& windows, std::string_view label,
                          const window_system::Monitor& monitor, double width_points);

// The first monitor whose bounds contain the point.
std::optional<window_system::Monitor> monitor_containing(const std::vector<window_system::Monitor>& monitors,
                                                         window_system::CursorPosition point);

// The monitor after the current one in the system's order, wrapping around after the last; the second
// one when the current monitor is unknown or not in the list. Needs at least two monitors.
std::size_t next_monitor_index(const std::vector<window_system::Monitor>& monitors,
                               const std::optional<window_system::Monitor>& current);

}  // namespace panel::placement
