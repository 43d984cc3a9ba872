/*
 * Checks the card's corner arithmetic and the order in which a monitor is picked, using a fake
 * window system that records the calls made on it. The first test calls corner directly; the
 * second goes through place_and_show, so the coordinates of the recorded move tell which monitor
 * was chosen. Both use kRetina and kSide, so changing either constant shifts expected values in
 * both tests.
 */
#include "capture/detect_card/placement.h"

#include "capture/panel/tests/fake_window_system.h"

#include <gtest/gtest.h>

namespace detect_card::placement {
namespace {

using panel::testing::FakeWindowSystem;
using panel::window_system::Monitor;
using panel::window_system::Point;

const Monitor kRetina{"retina", {0, 0, 3024, 1964}, {0, 50, 3024, 1914}, 2.0};
const Monitor kSide{"side", {3024, 0, 1920, 1080}, {3024, 0, 1920, 1040}, 1.0};
// The work area starts away from the origin on both axes, so leaving out its offset would give a
// wrong corner: y is 30 + 15 = 45.
const Monitor kOdd{"odd", {0, 0, 1000, 800}, {10, 30, 1000, 770}, 1.25};

TEST(CardPlacement, TheTopRightCornerOfTheWorkArea) {
  // At scale 2 the card is 720 wide and the margin 24: 3024 - 720 - 24 = 2280, and 50 + 24 = 74.
  EXPECT_EQ(corner(kRetina), (Point{2280, 74}));
  EXPECT_EQ(corner(kSide), (Point{4572, 12}));
  // 360 × 1.25 = 450, 12 × 1.25 = 15.
  EXPECT_EQ(corner(kOdd), (Point{10 + 1000 - 450 - 15, 45}));
}

TEST(CardPlacement, TheMonitorUnderThePointerThenTheWindowsThenThePrimary) {
  struct Case {
    const char* name;
    std::optional<panel::window_system::CursorPosition> cursor;
    Point window_at;
    std::optional<std::size_t> primary;
    std::set<std::string, std::less<>> failing;
    std::string expected;  // the call made, or the failure
  };
  const Case cases[] = {
      {"pointer on the second monitor", {{3500, 500}}, {0, 0}, 0, {}, "set_position detect 4572,12"},
      {"no pointer: the window's monitor", {}, {3100, 10}, 0, {}, "set_position detect 4572,12"},
      {"pointer off every monitor, window off too: the primary", {{-5, -5}}, {-500, -500}, 0, {}, "set_position detect 2280,74"},
      {"nothing at all", {}, {-500, -500}, {}, {}, "no monitor"},
      {"the move fails", {{10, 10}}, {0, 0}, 0, {"set_position detect"}, "set_position detect failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowSystem windows;
    windows.monitor_list = {kRetina, kSide};
    windows.cursor = c.cursor;
    windows.primary = c.primary;
    windows.failing = c.failing;
    windows.windows["detect"].position = c.window_at;
    const auto shown = place_and_show(windows, "detect");
    if (shown) {
      // The whole call list is compared, so the move must come before the show.
      EXPECT_EQ(windows.calls, (std::vector<std::string>{c.expected, "show detect"}));
      EXPECT_TRUE(windows.window("detect").visible);
    } else {
      EXPECT_EQ(shown.error().text, c.expected);
      EXPECT_FALSE(windows.window("detect").visible);
    }
  }
}

}  // namespace
}  // namespace detect_card::placement
