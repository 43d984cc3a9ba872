#include "capture/menu/handler.h"

#include <gtest/gtest.h>

#include "capture/panel/rules.h"
#include "capture/panel/tests/fake_host.h"

namespace menu::handler {
namespace {

using panel::testing::FakeHost;
using Events = std::vector<std::pair<std::string, std::string>>;

// Nothing reported: the page is asked to write what it may not have reported yet and quit; the
// application ends after the limit unless the page reports writes by then.
TEST(MenuQuit, NothingReportedAsksThePageAndEndsAfterTheLimitUnlessItReportsWrites) {
  for (const bool writes : {false, true}) {
    FakeHost host;
    on_menu_item(host, kQuit);
    EXPECT_FALSE(host.exit_code);
    EXPECT_EQ(host.emitted, (Events{{"*", "menu:quit"}}));
    EXPECT_EQ(host.exit_limit, panel::rules::kPageQuitLimit);
    EXPECT_TRUE(host.fake.calls.empty()) << "the window is not brought forward";
    host.unsaved = writes;
    host.run_exit_limit();
    EXPECT_EQ(host.exit_code, writes ? std::nullopt : std::optional<int>(0)) << writes;
  }
}

// A module busy, or writes the disk has not taken: the main window comes forward and its page asks,
// each time; once nothing is left the quit is immediate again.
TEST(MenuQuit, WhileBusyOrUnsavedShowsMainAndAsksEveryWindowEachTime) {
  for (const auto& [busy, unsaved] : {std::pair{true, false}, {false, true}, {true, true}}) {
    FakeHost host;
    host.busy = busy;
    host.unsaved = unsaved;
    host.fake.window("main").visible = false;
    on_menu_item(host, kQuit);
    EXPECT_FALSE(host.exit_code);
    EXPECT_TRUE(host.fake.window("main").visible);
    EXPECT_TRUE(host.fake.window("main").focused);
    on_menu_item(host, kQuit);
    EXPECT_EQ(host.emitted, (Events{{"*", "menu:quit"}, {"*", "menu:quit"}}));

    host.busy = host.unsaved = false;
    on_menu_item(host, kQuit);
    host.run_exit_limit();
    EXPECT_EQ(host.exit_code, 0);
  }
}

TEST(MenuItems, SettingsShowMainHideAndOthers) {
  FakeHost host;
  on_menu_item(host, kSettings);
  EXPECT_EQ(host.emitted, (Events{{"*", "menu:settings"}}));

  host.fake.window("main").visible = false;
  on_menu_item(host, kShowMain);
  EXPECT_TRUE(host.fake.window("main").focused);

  host.fake.window("panel").visible = true;
  on_menu_item(host, kHide);
  EXPECT_FALSE(host.fake.window("main").visible);
  EXPECT_TRUE(host.fake.window("panel").visible);

  host.fake.calls.clear();
  on_menu_item(host, "Settings");  // ids compare exactly
  on_menu_item(host, "copy");
  EXPECT_TRUE(host.fake.calls.empty());
  EXPECT_EQ(host.emitted.size(), 1u);
  EXPECT_FALSE(host.exit_code);
}

TEST(MenuAbout, Texts) {
  const About a = about("1.4.2");
  EXPECT_EQ(a.name, "Zemly");
  EXPECT_EQ(a.version, "1.4.2");
  EXPECT_EQ(a.short_version, "v1.4.2");
  EXPECT_EQ(a.comments,
            "Meeting capture for your company. Captures both sides of an online meeting, transcribes and summarises "
            "it with your company's own cloud AI, and saves a transcript, notes, summaries and audio per meeting to "
            "~/Documents/Zemly.");
}

}  // namespace
}  // namespace menu::handler
