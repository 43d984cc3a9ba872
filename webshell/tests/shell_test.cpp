// The real shell under X with a session bus (scripts/testenv): webshell-probe with WebKitGTK.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "probe_process.h"
#include "testing/support/remove_tree.h"

namespace webshell::testing {
namespace {

using std::chrono::seconds;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display and a session bus: run under scripts/testenv";
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "needs a session bus: run under scripts/testenv";
    data_ = std::filesystem::temp_directory_path() /
            ("webshell-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(data_);
  }
  void TearDown() override {
    const auto error = zemly::testing::remove_tree(data_);
    EXPECT_FALSE(error) << data_ << ": " << error.message();
  }

  // Each test keeps its web data apart from the others'.
  std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + data_.string(), "XDG_CACHE_HOME=" + data_.string()}; }

  std::filesystem::path data_;
};

TEST_F(ShellTest, TheBridgeSuitePassesInWebKit) {
  ProbeProcess probe({"--id", unique_app_id("suite"), "--page", "suite"}, env());
  auto status = probe.wait_exit(seconds(540));  // the suite's 64 MiB event may take minutes when the machine is busy
  for (const auto& line : probe.lines()) {
    std::cout << line << "\n";
  }
  ASSERT_FALSE(probe.lines().empty());
  const std::string& closing = probe.lines().size() >= 2 ? probe.lines()[probe.lines().size() - 2] : "";
  EXPECT_TRUE(std::regex_match(closing, std::regex("[1-9][0-9]* passed, 0 failed"))) << closing;
  EXPECT_EQ(probe.lines().back(), "exit event 0");
  EXPECT_EQ(status, 0);
}

TEST_F(ShellTest, ASecondLaunchActivatesTheFirstAndExits) {
  const std::string id = unique_app_id("second");
  ProbeProcess first({"--id", id, "--page", "idle"}, env());
  ASSERT_TRUE(first.wait_for_line("ready", seconds(60)));

  ProbeProcess second({"--id", id, "--page", "idle"}, env());
  EXPECT_EQ(second.wait_exit(seconds(60)), 0);
  EXPECT_EQ(second.lines(), std::vector<std::string>{});  // it never came up itself
  EXPECT_TRUE(first.wait_for_line("reopen", seconds(30)));
}

TEST_F(ShellTest, ALaunchWhileTheFirstLeavesWithoutAnsweringTakesItsPlace) {
  const std::string id = unique_app_id("leaving");
  ProbeProcess first({"--id", id, "--page", "idle"}, env());
  ASSERT_TRUE(first.wait_for_line("ready", seconds(60)));
  // Stopped, the first holds the name and answers nothing, as a program busy ending does; then it
  // leaves the bus while the second waits for its answer.
  first.signal(SIGSTOP);
  ProbeProcess second({"--id", id, "--page", "idle"}, env());
  std::this_thread::sleep_for(seconds(2));
  first.signal(SIGKILL);
  ASSERT_TRUE(second.wait_for_line("ready", seconds(60)));
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(seconds(30)), 0);
}

TEST_F(ShellTest, SigtermEndsWithStatusZeroThroughTheExitEvent) {
  ProbeProcess probe({"--id", unique_app_id("sigterm"), "--page", "idle"}, env());
  ASSERT_TRUE(probe.wait_for_line("ready", seconds(60)));
  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait_exit(seconds(30)), 0);
  EXPECT_EQ(probe.lines().back(), "exit event 0");
}

TEST_F(ShellTest, AFailingSetupHookStopsStartUp) {
  ProbeProcess probe({"--id", unique_app_id("setup"), "--page", "idle", "--fail-setup"}, env());
  EXPECT_EQ(probe.wait_exit(seconds(60)), 1);
  EXPECT_EQ(probe.lines(), std::vector<std::string>{});  // never ready
}

TEST_F(ShellTest, LocalStorageSurvivesARestartOfTheProgram) {
  const std::string id = unique_app_id("storage");
  {
    ProbeProcess probe({"--id", id, "--page", "idle"}, env());
    ASSERT_TRUE(probe.wait_for_line("stored null", seconds(60)));
    probe.signal(SIGTERM);
    ASSERT_EQ(probe.wait_exit(seconds(30)), 0);
  }
  ProbeProcess again({"--id", id, "--page", "idle"}, env());
  EXPECT_TRUE(again.wait_for_line("stored kept", seconds(60)));
}

TEST_F(ShellTest, ARestartRunsTheExitEventAndStartsTheProgramAgain) {
  // A GLib critical on the way (a call on the application after its end) ends the program.
  auto environment = env();
  environment.push_back("G_DEBUG=fatal-criticals");
  ProbeProcess probe({"--id", unique_app_id("restart"), "--page", "idle", "--restart-once"}, environment);
  ASSERT_TRUE(probe.wait_for_line("ready", seconds(60)));
  ASSERT_TRUE(probe.wait_for_line("exit event 0", seconds(30)));
  ASSERT_TRUE(probe.wait_for_line("ready", seconds(60)));
  const std::string said = probe.lines()[probe.lines().size() - 2];
  ASSERT_TRUE(said.starts_with("restarted as ")) << said;
  const pid_t again = std::stoi(said.substr(13));
  EXPECT_NE(again, probe.pid());
  ::kill(again, SIGTERM);
  // The first process ended with status 0 once the new one was up; the output ends with the new one.
  EXPECT_EQ(probe.wait_exit(seconds(30)), 0);
  EXPECT_EQ(probe.lines().back(), "exit event 0");
}

// Files a page opened and left open are closed when the page goes: reloads do not pile them up.
TEST_F(ShellTest, FilesAPageLeftOpenAreClosedWhenItReloads) {
  const auto files = data_ / "files";
  std::filesystem::create_directories(files);
  ProbeProcess probe({"--id", unique_app_id("handles"), "--page", "handles", "--files", files.string()}, env());
  EXPECT_EQ(probe.wait_exit(seconds(180)), 0);
  std::vector<long> open;
  for (const auto& line : probe.lines()) {
    if (line.starts_with("round ")) open.push_back(std::stol(line.substr(line.find(" open ") + 6)));
  }
  ASSERT_EQ(open.size(), 6u) << "lines: " << ::testing::PrintToString(probe.lines());
  // Each round opens 40 files; left open, six rounds would hold 200 more than the first.
  EXPECT_LT(open.back() - open.front(), 40) << ::testing::PrintToString(open);
}

// A second name for the probe in the folder that a run may replace it in (on the build's file system:
// a hard link).
std::filesystem::path probe_copy(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto copy = folder / "webshell-probe";
  std::error_code linked;
  std::filesystem::create_hard_link(WEBSHELL_PROBE, copy, linked);
  if (linked) std::filesystem::copy_file(WEBSHELL_PROBE, copy);
  return copy;
}

// A program that is never up: the new one hangs at start.
std::filesystem::path hanging_program(const std::filesystem::path& folder) {
  const auto hangs = folder / "hangs";
  std::ofstream(hangs) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(hangs, std::filesystem::perms::owner_all);
  return hangs;
}

// A restart into a program that hangs at start does not leave an invisible process waiting for ever:
// the new program is ended after the start limit, the fallback puts the previous program back, and
// that one starts again, told why, so the user gets the application back. The first process then
// ends with 1: the restart it was asked for failed.
TEST_F(ShellTest, ARestartIntoAProgramThatHangsIsEndedAndThePreviousProgramStartsAgain) {
  const auto copy = probe_copy(data_ / "hangs");
  ProbeProcess probe({"--id", unique_app_id("restart-hangs"), "--page", "idle", "--restart-into",
                      hanging_program(data_ / "hangs").string(), "--roll-back"},
                     env(), copy.string());
  ASSERT_TRUE(probe.wait_for_line("exit event 0", seconds(60)));
  // The shell's start limit is a minute.
  ASSERT_TRUE(probe.wait_for_line("restart failed", seconds(180)))
      << ::testing::PrintToString(probe.lines());
  ASSERT_TRUE(probe.wait_for_line("ready", seconds(60))) << ::testing::PrintToString(probe.lines());
  const auto& lines = probe.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "failed restart: rolled back");
  const std::string said = lines[lines.size() - 3];
  ASSERT_TRUE(said.starts_with("restarted as ")) << said;
  const pid_t again = std::stoi(said.substr(13));
  EXPECT_NE(again, probe.pid());
  ::kill(again, SIGTERM);
  EXPECT_EQ(probe.wait_exit(seconds(30)), 1);
}

// A restart whose program cannot be started, or ends before it is up, runs the application's
// fallback (an update puts the programs it replaced back) and ends with a failure status, not 0: an
// update that cannot come up must not look like a clean exit.
TEST_F(ShellTest, AFailedRestartRunsItsFallbackAndExitsWithStatusOne) {
  struct Case {
    const char* name;
    const char* program;  // what replaces the probe before the restart; none: the probe's file is removed
  } cases[] = {
      {"gone", nullptr},
      {"exits-127", "#!/bin/sh\nexit 127\n"},  // as a program whose shared library is missing does
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = data_ / c.name;
    const auto copy = probe_copy(folder);
    std::vector<std::string> args = {"--id", unique_app_id(std::string("restart-") + c.name), "--page", "idle"};
    if (c.program) {
      const auto broken = folder / "broken";
      std::ofstream(broken) << c.program;
      std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
      args.insert(args.end(), {"--restart-into", broken.string()});
    } else {
      args.push_back("--restart-fails");
    }
    ProbeProcess probe(args, env(), copy.string());
    EXPECT_EQ(probe.wait_exit(seconds(90)), 1);
    ASSERT_GE(probe.lines().size(), 2u);
    EXPECT_EQ(probe.lines().back(), "restart failed");
    EXPECT_EQ(probe.lines()[probe.lines().size() - 2], "exit event 0");
  }
}

}  // namespace
}  // namespace webshell::testing
