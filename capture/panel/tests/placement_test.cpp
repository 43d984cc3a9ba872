/*
 * Checks the panel's placement from the arithmetic up to the window calls. The table tests cover
 * the stored width and the computed rectangle as plain values. PinTest then runs pin against the
 * in-memory window system and compares the recorded calls, and the last tests cover choosing a
 * monitor from a list.
 */
#include "capture/panel/placement.h"

#include <gtest/gtest.h>

#include "capture/panel/tests/fake_window_system.h"

namespace panel::placement {
namespace {

using testing::FakeWindow;
using testing::FakeWindowSystem;
using window_system::Monitor;
using window_system::Point;
using window_system::Rect;
using window_system::Size;

// The work area doubles as the bounds, and every monitor is named "m", so tests that tell monitors
// apart do so by their rectangles.
Monitor monitor(Rect work_area, double scale = 1.0) {
  return Monitor{.name = "m", .bounds = work_area, .work_area = work_area, .scale = scale};
}

TEST(PanelWidth, FromSetting) {
  struct Case {
    std::optional<nlohmann::json> stored;
    double width;
  };
  // A missing value, text, null or a boolean falls back to 320. Numbers are clamped to 240..640,
  // so -5 gives 240 and 1000 gives 640, while a fraction such as 250.25 is kept.
  const Case cases[] = {
      {std::nullopt, 320},        {nlohmann::json("wide"), 320}, {nlohmann::json(nullptr), 320},
      {nlohmann::json(100), 240}, {nlohmann::json(1000), 640},   {nlohmann::json(250.25), 250.25},
      {nlohmann::json(400u), 400}, {nlohmann::json(-5), 240},    {nlohmann::json(true), 320},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(width_from_setting(c.stored), c.width) << (c.stored ? c.stored->dump() : "none");
  }
}

TEST(PanelWidth, ToSaveIsInnerWidthInPointsClamped) {
  EXPECT_EQ(width_to_save({500, 900}, 2.0), 250);
  // 300 pixels at scale 2 are 150 points, which is raised to the minimum of 240.
  EXPECT_EQ(width_to_save({300, 900}, 2.0), 240);
  EXPECT_EQ(width_to_save({1500, 900}, 1.0), 640);
  // A zero scale yields no width to save instead of a division by zero.
  EXPECT_EQ(width_to_save({500, 900}, 0.0), std::nullopt);
}

TEST(PanelPlacement, Compute) {
  struct Case {
    const char* name;
    Monitor monitor;
    double width;
    Size outer, inner;
    Point position;
    Size size;
  };
  // The frame is outer minus inner size, and the panel sits against the right edge. In the first
  // case it is 628 - 600 = 28, so the height is 875 - 28 = 847 and x is 1440 - 320 = 1120. At
  // scale 2, 250.25 points are 500.5 pixels, rounded to 501, so x is 2880 - 501 = 2379. Side
  // borders of 2 move x to 1118. A frame of 50 in a work area of 20 gives height 0, and an inner
  // size taller than the outer counts as no frame.
  const Case cases[] = {
      {"title bar of 28 pixels", monitor({0, 25, 1440, 875}), 320, {320, 628}, {320, 600}, {1120, 25}, {320, 847}},
      {"scale 2 doubles the width", monitor({0, 0, 2880, 1800}, 2), 320, {640, 600}, {640, 600}, {2240, 0}, {640, 1800}},
      {"halves round away from zero", monitor({0, 0, 2880, 1800}, 2), 250.25, {10, 10}, {10, 10}, {2379, 0}, {501, 1800}},
      {"second monitor to the left", monitor({-1920, 0, 1920, 1080}), 320, {320, 600}, {320, 600}, {-320, 0}, {320, 1080}},
      {"chrome taller than the work area", monitor({0, 0, 800, 20}), 320, {320, 650}, {320, 600}, {480, 0}, {320, 0}},
      {"side borders keep the frame inside", monitor({0, 25, 1440, 875}), 320, {322, 629}, {320, 600}, {1118, 25}, {320, 846}},
      {"inner taller than outer", monitor({0, 0, 800, 600}), 320, {320, 500}, {320, 600}, {480, 0}, {320, 600}},
  };
  for (const auto& c : cases) {
    const Placement p = compute(c.monitor, c.width, c.outer, c.inner);
    EXPECT_EQ(p.position, c.position) << c.name;
    EXPECT_EQ(p.size, c.size) << c.name;
  }
}

class PinTest : public ::testing::Test {
 protected:
  FakeWindowSystem windows;
  Monitor screen = monitor({0, 25, 1440, 875});
  // Starts at 0,0 with the wrong height, so a first pin on this screen has both size and position
  // to change.
  void SetUp() override { windows.windows["panel"] = FakeWindow{.inner = {320, 600}, .chrome = 28}; }
};

TEST_F(PinTest, SetsLimitsSizeAndPositionInOrder) {
  ASSERT_TRUE(pin(windows, "panel", screen, 320).ok());
  // Minimum and maximum height are equal, which fixes the height, while the width may still vary
  // within 240..640.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"set_size_limits panel 240..640x847..847",
                                                     "set_size panel 320x847", "set_position panel 1120,25"}));
}

TEST_F(PinTest, AlreadyInPlaceChangesNothing) {
  ASSERT_TRUE(pin(windows, "panel", screen, 320).ok());
  windows.calls.clear();
  ASSERT_TRUE(pin(windows, "panel", screen, 320).ok());
  // Doing nothing when in place matters because a placement can cause a move event that pins
  // again; this is what ends that chain.
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(PinTest, RightPositionWrongSizeIsResized) {
  windows.window("panel").position = {1120, 25};
  ASSERT_TRUE(pin(windows, "panel", screen, 320).ok());
  // One wrong value is enough for all three calls, including the position that was already right.
  EXPECT_EQ(windows.calls.size(), 3u);
}

TEST_F(PinTest, LimitsFollowTheScale) {
  ASSERT_TRUE(pin(windows, "panel", monitor({0, 0, 2880, 1800}, 2), 320).ok());
  // Widths scale from 240..640 to 480..1280; the height is 1800 less the frame of 28 pixels, which
  // is not scaled.
  EXPECT_EQ(windows.calls.front(), "set_size_limits panel 480..1280x1772..1772");
}

TEST_F(PinTest, FirstFailureEndsWithItsText) {
  for (const char* op : {"outer_size panel", "inner_size panel", "outer_position panel", "set_size_limits panel",
                         "set_size panel", "set_position panel"}) {
    // Replaces the whole set, so exactly one operation fails in each round.
    windows.failing = {op};
    windows.calls.clear();
    // Keeps the panel out of place; otherwise pin would stop before the set calls whose failures
    // are tested.
    windows.window("panel").position = {0, 0};
    const auto status = pin(windows, "panel", screen, 320);
    ASSERT_FALSE(status.ok()) << op;
    EXPECT_EQ(status.error().text, std::string(op) + " failed");
    // rfind at position 0 tests for a prefix. The space in "set_size panel" keeps it from matching
    // "set_size_limits panel".
    for (const auto& call : windows.calls) EXPECT_NE(call.rfind(op, 0), 0u) << "ran the failed " << op;
  }
}

TEST(MonitorChoice, NextMonitorWrapsAndFallsBackToTheSecond) {
  const std::vector<Monitor> three = {monitor({0, 0, 1920, 1080}), monitor({1920, 0, 1920, 1080}),
                                      monitor({3840, 0, 1280, 1024})};
  EXPECT_EQ(next_monitor_index(three, three[0]), 1u);
  EXPECT_EQ(next_monitor_index(three, three[2]), 0u);
  EXPECT_EQ(next_monitor_index(three, std::nullopt), 1u);
  // A current monitor that is not in the list is treated like an unknown one: both give the second
  // monitor.
  EXPECT_EQ(next_monitor_index(three, monitor({5000, 0, 10, 10})), 1u);
}

TEST(MonitorChoice, ContainingPoint) {
  const std::vector<Monitor> two = {monitor({0, 0, 1920, 1080}), monitor({1920, 0, 1920, 1080})};
  EXPECT_EQ(monitor_containing(two, {10, 10})->bounds.x, 0);
  // Left edges belong to a monitor and right edges do not: x 1920 falls on the second monitor, and
  // x 3840 on neither.
  EXPECT_EQ(monitor_containing(two, {1920, 1079.5})->bounds.x, 1920);
  EXPECT_FALSE(monitor_containing(two, {3840, 0}));
  EXPECT_FALSE(monitor_containing(two, {-1, 5}));
}

}  // namespace
}  // namespace panel::placement
