/*
 * Checks the placement, hiding and focus rules of the panel and main windows against a fake host,
 * with no real window system. A test puts positions, visibility, the cursor or a named failure
 * into the fake, calls a rule, then compares the window state and the strings recorded for
 * operations such as show and set_position. Call lists are compared whole and in order, so an
 * extra or reordered operation fails a test. Steps within one test share the host: missing windows
 * and failures carry over unless the test resets them.
 */
#include "capture/panel/rules.h"

#include <optional>

#include <gtest/gtest.h>

#include "capture/panel/tests/fake_host.h"

namespace panel::rules {
namespace {

using testing::FakeHost;
using window_system::Monitor;
using window_system::Rect;
using Calls = std::vector<std::string>;
using Events = std::vector<std::pair<std::string, std::string>>;

Monitor screen(Rect area) { return Monitor{.name = "m", .bounds = area, .work_area = area, .scale = 1}; }

class PanelTest : public ::testing::Test {
 protected:
  FakeHost host;
  const Monitor left = screen({0, 0, 1920, 1080});
  // Starts where the left monitor ends, so its right edge is 1920 + 1440 = 3360, the number the
  // pinned positions below are counted from.
  const Monitor right = screen({1920, 0, 1440, 900});
  void SetUp() override {
    host.fake.monitor_list = {left, right};
    host.fake.primary = 0;
  }
};

TEST_F(PanelTest, ShowPinsToTheMonitorUnderTheCursorAndShowsWithoutFocus) {
  host.fake.cursor = {{2000, 10}};
  host.width = 300;
  ASSERT_TRUE(panel_show(host).ok());
  // The cursor's x of 2000 is on the right monitor, so the panel's left edge is 3360 - 300 = 3060.
  // Equal minimum and maximum heights leave the user only the width to change, and the size is
  // settled before the window is shown.
  EXPECT_EQ(host.fake.calls, (Calls{"set_size_limits panel 240..640x872..872", "set_size panel 300x872",
                                    "set_position panel 3060,0", "show panel"}));
  EXPECT_TRUE(host.fake.window("panel").visible);
  EXPECT_FALSE(host.fake.window("panel").focused);
}

TEST_F(PanelTest, ShowFallsBackToThePanelsMonitorThenThePrimary) {
  host.fake.window("panel").position = {2000, 100};  // on the right monitor; no cursor
  ASSERT_TRUE(panel_show(host).ok());
  // No width was set on the host, so the panel takes 320.
  EXPECT_EQ(host.fake.window("panel").position.x, 3360 - 320);

  host.fake.window("panel").position = {-5000, 0};  // on no monitor
  host.fake.cursor = {{-10, -10}};                  // under no monitor
  ASSERT_TRUE(panel_show(host).ok());
  EXPECT_EQ(host.fake.window("panel").position.x, 1920 - 320);
}

TEST_F(PanelTest, ShowErrors) {
  host.fake.window("panel").position = {-5000, 0};
  host.fake.primary.reset();
  EXPECT_EQ(panel_show(host).error().text, "no monitor");

  host.fake.primary = 0;
  // A failure is named by operation and label, and its error text is that name plus "failed". The
  // size is read before the show, so the panel stays hidden.
  host.fake.failing = {"outer_size panel"};
  EXPECT_EQ(panel_show(host).error().text, "outer_size panel failed");
  EXPECT_FALSE(host.fake.window("panel").visible);

  // The outer_size failure is still set, so this answer also shows that the missing window is
  // noticed first.
  host.fake.windows.erase("panel");
  EXPECT_EQ(panel_show(host).error().text, "panel window missing");
}

TEST_F(PanelTest, HideSavesTheWidthBumpsTheScreenshotCounterAndFocusesMain) {
  // The inner width is in physical pixels and is stored divided by the scale: 500 / 2 = 250.
  host.fake.window("panel") = {.visible = true, .can_hide = false, .inner = {500, 900}, .scale = 2};
  host.fake.window("main").visible = false;
  ASSERT_TRUE(panel_hide(host).ok());
  EXPECT_EQ(host.width, nlohmann::json(250.0));
  EXPECT_EQ(host.aside_generation, 1);
  EXPECT_EQ(host.fake.calls, (Calls{"hide panel", "show main", "focus main"}));
  EXPECT_TRUE(host.fake.window("main").focused);
}

TEST_F(PanelTest, HideWithAFailedWidthReadStillHides) {
  // Without the scale the width cannot be converted, so the stored 400 is kept and the hide goes
  // on.
  host.fake.failing = {"scale_factor panel"};
  host.width = 400;
  ASSERT_TRUE(panel_hide(host).ok());
  EXPECT_EQ(host.width, nlohmann::json(400));
  EXPECT_FALSE(host.fake.window("panel").visible);
}

TEST_F(PanelTest, HideWithoutPanel) {
  host.fake.windows.erase("panel");
  EXPECT_EQ(panel_hide(host).error().text, "PanelNotFound");
  // The counter moves even when there is no panel to hide.
  EXPECT_EQ(host.aside_generation, 1);
}

TEST_F(PanelTest, MoveDisplay) {
  const Monitor third = screen({3360, 0, 1280, 1024});
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    window_system::Point panel_at;
    std::optional<std::int32_t> pinned_x;  // none: no window call at all
  };
  // The target is the monitor after the panel's own in list order: x 3400 is on the third, so the
  // panel wraps to the first and lands at 1920 - 320 = 1600. An unknown position gives the same
  // result as the first monitor.
  const Case cases[] = {
      {"from the last wraps to the first", {left, right, third}, {3400, 0}, 1920 - 320},
      {"from the first to the second", {left, right, third}, {10, 0}, 3360 - 320},
      {"unknown monitor goes to the second", {left, right, third}, {-900, 0}, 3360 - 320},
      {"one monitor does nothing", {left}, {10, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.fake.monitor_list = c.monitors;
    h.fake.window("panel").position = c.panel_at;
    move_display(h);
    if (c.pinned_x) {
      EXPECT_EQ(h.fake.window("panel").position.x, *c.pinned_x) << c.name;
    } else {
      EXPECT_TRUE(h.fake.calls.empty()) << c.name;
    }
    EXPECT_FALSE(h.fake.window("panel").visible) << c.name;
  }
}

TEST_F(PanelTest, MainPresentAnswersTheVisibilityBefore) {
  host.fake.window("main").visible = false;
  EXPECT_EQ(main_present(host).value(), nlohmann::json(false));
  EXPECT_TRUE(host.fake.window("main").visible);
  EXPECT_TRUE(host.fake.window("main").focused);
  EXPECT_EQ(main_present(host).value(), nlohmann::json(true));

  // An unreadable visibility is an error here, since it is the answer itself; show_main carries on
  // in the same situation.
  host.fake.failing = {"is_visible main"};
  EXPECT_EQ(main_present(host).error().text, "is_visible main failed");
  host.fake.windows.erase("main");
  EXPECT_EQ(main_present(host).error().text, "main window missing");
}

TEST_F(PanelTest, MainRestore) {
  struct Case {
    const char* name;
    bool was_visible;
    bool panel_visible;
    Calls calls;
  };
  // The first case has the panel visible too, so it shows that was_visible alone is enough to stop
  // the rule.
  const Case cases[] = {
      {"was visible: no window call", true, true, {}},
      {"panel hidden: nothing", false, false, {}},
      {"panel visible: the application hides", false, true, {"hide_application"}},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.fake.window("panel").visible = c.panel_visible;
    ASSERT_TRUE(main_restore(h, c.was_visible).ok()) << c.name;
    EXPECT_EQ(h.fake.calls, c.calls) << c.name;
    EXPECT_EQ(h.fake.window("panel").visible, c.panel_visible) << c.name;
  }
  host.fake.window("panel").visible = true;
  ASSERT_TRUE(main_restore(host, false).ok());
  EXPECT_FALSE(host.fake.window("main").visible);
  host.fake.windows.erase("panel");
  EXPECT_EQ(main_restore(host, false).error().text, "panel window missing");
}

TEST_F(PanelTest, ShowMain) {
  host.fake.window("main").visible = false;
  show_main(host);
  EXPECT_EQ(host.fake.calls, (Calls{"show main", "focus main"}));
  host.fake.calls.clear();
  show_main(host);
  EXPECT_EQ(host.fake.calls, (Calls{"focus main"}));
  host.fake.calls.clear();
  // When the visibility cannot be read, the show is skipped but the focus is still requested.
  host.fake.failing = {"is_visible main"};
  show_main(host);
  EXPECT_EQ(host.fake.calls, (Calls{"focus main"}));
}

// Closing the main window: with nothing busy it is a quit, asked first while writes wait for the
// disk; a running meeting only hides it. The close itself is refused in every case.
TEST(MainCloseGuard, QuitsAsksOrHides) {
  struct Case {
    const char* what;
    bool busy, unsaved;
    // Stays none in every case: a close request alone does not end the program.
    std::optional<int> exit_code;
    Events emitted;
    bool main_visible;
  };
  // busy is decided before unsaved: with both set, the window hides and no quit is emitted. The
  // quit goes to "*", the hidden notice to "main" alone.
  const Case cases[] = {
      {"nothing reported: the page is asked to quit", false, false, std::nullopt, {{"*", "menu:quit"}}, true},
      {"writes wait for the disk", false, true, std::nullopt, {{"*", "menu:quit"}}, true},
      {"a meeting runs", true, false, std::nullopt, {{"main", "main:hidden"}}, false},
      {"a meeting runs and writes wait", true, true, std::nullopt, {{"main", "main:hidden"}}, false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.busy = c.busy;
    host.unsaved = c.unsaved;
    EXPECT_TRUE(on_window_event(host, "main", WindowEvent::CloseRequested)) << c.what;
    EXPECT_EQ(host.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(host.emitted, c.emitted) << c.what;
    EXPECT_EQ(host.fake.window("main").visible, c.main_visible) << c.what;
  }
}

// The main window's page died mid-meeting: nothing is left for a quit to wait on, the panel goes and the
// main window comes forward for its reloaded page.
TEST_F(PanelTest, MainPageEnded) {
  host.busy = true;
  host.unsaved = true;
  host.fake.window("main").visible = false;
  host.fake.window("panel").visible = true;
  host.fake.window("panel").can_hide = true;
  EXPECT_FALSE(on_window_event(host, "main", WindowEvent::PageEnded));
  EXPECT_FALSE(host.busy);
  EXPECT_FALSE(host.unsaved);
  EXPECT_FALSE(host.fake.window("panel").visible);
  EXPECT_TRUE(host.fake.window("main").visible);
  // With busy cleared, this close takes the quit path instead of hiding the window. No page
  // answers it here, so the exit limit, run by hand, is what ends the program with code 0.
  EXPECT_TRUE(on_window_event(host, "main", WindowEvent::CloseRequested));
  host.run_exit_limit();
  EXPECT_EQ(host.exit_code, 0);
}

TEST_F(PanelTest, OtherWindowEvents) {
  EXPECT_TRUE(on_window_event(host, "panel", WindowEvent::CloseRequested));
  EXPECT_FALSE(on_window_event(host, "detect", WindowEvent::CloseRequested));
  EXPECT_TRUE(host.fake.calls.empty());

  // A move to 2000,50 is undone: the panel snaps back to the monitor's right edge, at 3360 - 320 =
  // 3040, and to its top.
  host.fake.window("panel").position = {2000, 50};
  EXPECT_FALSE(on_window_event(host, "panel", WindowEvent::Moved));
  EXPECT_EQ(host.fake.window("panel").position, (window_system::Point{3360 - 320, 0}));
  host.fake.calls.clear();
  on_window_event(host, "panel", WindowEvent::ScaleChanged);
  EXPECT_TRUE(host.fake.calls.empty()) << "an already pinned panel ends the chain of moves";

  on_window_event(host, "main", WindowEvent::Destroyed);
  EXPECT_EQ(host.fake.calls, (Calls{"destroy panel"}));
}

TEST_F(PanelTest, QuietFunctions) {
  host.fake.window("main").visible = false;
  show_main_quietly(host);
  EXPECT_EQ(host.fake.calls, (Calls{"raise_quietly main"}));
  EXPECT_FALSE(host.fake.window("main").focused);
  EXPECT_TRUE(main_on_active_space(host));
  host.fake.window("main").on_active_workspace = false;
  EXPECT_FALSE(main_on_active_space(host));

  EXPECT_FALSE(panel_on_screen(host));
  host.fake.window("panel").visible = true;
  EXPECT_TRUE(panel_on_screen(host));
  // These two answer a plain false for a missing window, not an error.
  host.fake.windows.clear();
  EXPECT_FALSE(panel_on_screen(host));
  EXPECT_FALSE(main_on_active_space(host));
}

}  // namespace
}  // namespace panel::rules
