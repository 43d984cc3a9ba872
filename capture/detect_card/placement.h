#pragma once

#include "capture/panel/window_system.h"

#include <optional>
#include <string_view>

// Where the meeting-detected card goes: the top-right corner of the work area of the monitor under
// the pointer, 12 points in from both edges. Physical pixels throughout.
namespace detect_card::placement {

inline constexpr double kWidthPoints = 360;
inline constexpr double kHeightPoints = 116;
inline constexpr double kMarginPoints = 12;

// The card's top-left corner on that monitor (halves rounded away from zero).
panel::window_system::Point corner(const panel::window_system::Monitor& monitor);

// The monitor under the pointer; else the one the window is on; else the primary one; none without
// any.
std::optional<panel::window_system::Monitor> choose_monitor(panel::window_system::WindowSystem& windows,
                                                            std::string_view label);

// Chooses the monitor, moves the window to the corner and shows it without focusing it. Fails with
// "no monitor" or the window error's text.
panel::window_system::Status place_and_show(panel::window_system::WindowSystem& windows, std::string_view label);

}  // namespace detect_card::placement
