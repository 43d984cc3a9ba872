#include "testing/support/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// The menu, the quit and close guards, the side panel's commands and the hot-key in the running shell
// (capture-windows-harness), driven through its stdin and real key presses under Xvfb with openbox.
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The harness as a child process: commands to its stdin, its stdout read line by line. Killed and
// reaped when the object goes.
class Harness {
 public:
  explicit Harness(const std::string& app_id)
      : app_id_(app_id),
        child_({WINDOWS_HARNESS, app_id},
               {.env = {}, .pipe_stdin = true, .stdout_to = zemly::testing::ChildProcess::Pipe{}}) {}

  void send(const std::string& command) { ASSERT_TRUE(child_.write(command + "\n")); }

  // The next line, or nothing at the end of the output or after the time-out.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    auto line = child_.read_line(timeout);
    if (line) seen_.push_back(*line);
    return line;
  }

  // Waits for the line "ready …" and makes the main window the active one. The first start of a
  // sanitizer build on a loaded machine can take many seconds: the wait is generous.
  void start() {
    const auto ready = next_line(90s);
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << (ready ? *ready : "no output");
    main_window_ = ready->substr(6, ready->find(' ', 6) - 6);
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + main_window_).c_str()), 0);
  }

  // The lines written within the span.
  std::vector<std::string> lines_within(std::chrono::milliseconds span) {
    std::vector<std::string> lines;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      if (auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()))) {
        lines.push_back(*line);
      }
    }
    return lines;
  }

  // Sends the command and answers the first line it writes.
  std::string ask(const std::string& command) {
    send(command);
    return next_line(30s).value_or("no answer");
  }

  // Asks until the answer is the expected one (work the command started may still be queued), for up
  // to thirty seconds; the last answer.
  std::string ask_until(const std::string& command, const std::string& expected) {
    std::string last;
    for (const auto end = Clock::now() + 30s; Clock::now() < end && last != expected;) last = ask(command);
    return last;
  }

  // Reads to the end of the output; the exit status, or nothing when the harness did not exit
  // normally within the time-out.
  std::optional<int> wait_exit(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto status = child_.wait_exit(std::max(left, std::chrono::milliseconds(0)));
    if (!status || child_.signalled()) return std::nullopt;
    return status;
  }

  const std::vector<std::string>& seen() const { return seen_; }
  const std::string& app_id() const { return app_id_; }

 private:
  std::string app_id_;
  std::string main_window_;
  zemly::testing::ChildProcess child_;
  std::vector<std::string> seen_;
};

void keys(const std::string& combination) {
  ASSERT_EQ(std::system(("xdotool key " + combination).c_str()), 0) << combination;
}

class WindowsAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display: scripts/testenv run --x11 --dbus -- ...";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    harness.emplace("com.vostrane.zemly.windows." + std::string(test->name()) + ".p" + std::to_string(::getpid()));
    harness->start();
  }

  std::optional<Harness> harness;
};

// Nothing reported: the main window's page is asked to quit; with no page that answers, the
// application ends by itself after the limit, and writes reported meanwhile hold it.
TEST_F(WindowsAppTest, QuitWithNothingReportedAsksThePageAndEndsAfterTheLimit) {
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(30s), "event menu:quit *");
  EXPECT_EQ(harness->wait_exit(30s), 0);
}

TEST_F(WindowsAppTest, QuitWithNothingReportedWaitsForWritesReportedWithinTheLimit) {
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(30s), "event menu:quit *");
  harness->send("unsaved");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0");
  harness->lines_within(8s);  // past the page's limit of 5 s
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0") << "the application ended while the page held writes";
  harness->send("saved");
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(30s), "event menu:quit *");
  EXPECT_EQ(harness->wait_exit(30s), 0);
}

TEST_F(WindowsAppTest, QuitWhileBusyBringsMainForwardAndAsksEveryWindowEachTime) {
  harness->send("busy");
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(30s), "event menu:quit *");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0");
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(30s), "event menu:quit *");

  harness->send("idle");
  keys("ctrl+q");
  EXPECT_EQ(harness->wait_exit(30s), 0);
}

TEST_F(WindowsAppTest, SettingsGoesToEveryWindow) {
  keys("ctrl+comma");
  EXPECT_EQ(harness->next_line(30s), "event menu:settings *");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0");
}

TEST_F(WindowsAppTest, ClosingMainWhileBusyHidesItUntilNothingIsBusy) {
  harness->send("busy");
  harness->send("close-main");
  EXPECT_EQ(harness->next_line(30s), "event main:hidden main");
  EXPECT_EQ(harness->ask("state"), "state main=0 panel=0");

  harness->send("idle");
  EXPECT_EQ(harness->ask("state"), "state main=0 panel=0") << "an empty busy set brought the window back";
  harness->send("close-main");
  EXPECT_EQ(harness->wait_exit(30s), 0);
}

// Writes waiting for the disk after the meeting: the close and Ctrl+Q leave the window up and ask
// its page; once they are written both quit at once again.
TEST_F(WindowsAppTest, CloseAndQuitWithUnsavedWritesAskFirst) {
  harness->send("unsaved");
  harness->send("close-main");
  EXPECT_EQ(harness->next_line(30s), "event menu:quit *");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0");
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(30s), "event menu:quit *");

  harness->send("saved");
  harness->send("close-main");
  EXPECT_EQ(harness->wait_exit(30s), 0);
}

TEST_F(WindowsAppTest, PanelEventsFromAnyWindowShowMainAndKeepThePanelWhereItIs) {
  harness->send("busy");
  harness->send("close-main");
  EXPECT_EQ(harness->next_line(30s), "event main:hidden main");
  harness->send("emit panel:show-main");
  EXPECT_EQ(harness->ask_until("state", "state main=1 panel=0"), "state main=1 panel=0");

  EXPECT_EQ(harness->ask("panel-show"), "answer null");
  harness->send("emit panel:move-display");  // one monitor: nothing moves
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=1");
}

TEST_F(WindowsAppTest, HotkeyPressReachesMainOncePerPress) {
  EXPECT_EQ(harness->ask("hotkey"), R"(answer {"key":"Shift+Super+2","state":"registered"})");
  EXPECT_EQ(harness->ask("hotkey"), R"(answer {"key":"Shift+Super+2","state":"registered"})");
  keys("shift+super+2");
  EXPECT_EQ(harness->lines_within(1s), std::vector<std::string>{"event hotkey:screenshot main"});

  EXPECT_EQ(harness->ask("unhotkey"), "answer null");
  keys("shift+super+2");
  EXPECT_TRUE(harness->lines_within(1s).empty());
}

TEST_F(WindowsAppTest, PanelShowAndHideRememberTheWidth) {
  EXPECT_EQ(harness->ask("panel-show"), "answer null");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=1");
  EXPECT_EQ(harness->ask("panel-hide"), "answer null");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0");

  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  std::ifstream file(std::filesystem::path(data_home) / harness->app_id() / "panel.json");
  ASSERT_TRUE(file) << "panel.json was not written";
  EXPECT_EQ(nlohmann::json::parse(file), nlohmann::json::parse(R"({"width": 320.0})"));
}

}  // namespace
