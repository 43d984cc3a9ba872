// Starts the real program (a test build) on the test display with a private session bus, and reads
// the start-up record it keeps.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/child_process.h"
#include "testing/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// WebKit under the sanitizers takes its time to come up.
constexpr auto kStartLimit = 90s;

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using zemly::testing::ChildProcess;

// A child with exactly this environment; its stdout and stderr go to files.
ChildProcess::Options options_for(const std::map<std::string, std::string>& env, const fs::path& out,
                                  const fs::path& err) {
  std::vector<std::string> vars;
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  return {.env = std::move(vars), .only_env = true, .stdout_to = out, .stderr_to = err};
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X display: run under scripts/testenv run --x11";
    root_ = fs::temp_directory_path() / ("zemly-startup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* dir : {"data", "config", "cache", "run"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "run", fs::perms::owner_all);

    // A bus of our own: the application is single-instance per session bus, and other tests may run one.
    bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--print-address=1"},
                 options_for({{"PATH", "/usr/bin:/bin"}}, root_ / "bus", root_ / "bus.err"));
    for (auto end = std::chrono::steady_clock::now() + 10s; bus_address_.empty();) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "dbus-daemon did not start: " << read_all(root_ / "bus.err");
      std::this_thread::sleep_for(20ms);
      const auto lines = read_lines(root_ / "bus");
      if (!lines.empty()) bus_address_ = lines.front();
    }

    env_ = {{"DISPLAY", display},
            {"HOME", std::getenv("HOME") ? std::getenv("HOME") : root_.string()},
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"ZEMLY_TEST_STARTUP_TRACE", trace_file().string()}};
  }

  void TearDown() override {
    bus_.reset();
    const auto error = zemly::testing::remove_tree(root_);
    EXPECT_FALSE(error) << root_ << ": " << error.message();
  }

  fs::path trace_file() const { return root_ / "trace"; }
  fs::path err_file() const { return root_ / "stderr"; }

  std::unique_ptr<ChildProcess> start(const std::map<std::string, std::string>& extra = {}) {
    auto env = env_;
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<ChildProcess>(std::vector<std::string>{ZEMLY_CAPTURE_PATH},
                                          options_for(env, root_ / "stdout", err_file()));
  }

  // Waits until the application reports that it is fully started.
  bool wait_ready(ChildProcess& app) {
    for (auto end = std::chrono::steady_clock::now() + kStartLimit; std::chrono::steady_clock::now() < end;) {
      const auto lines = read_lines(trace_file());
      if (std::find(lines.begin(), lines.end(), "ready") != lines.end()) return true;
      if (app.wait_exit(0ms)) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path root_;
  std::optional<ChildProcess> bus_;
  std::string bus_address_;
  std::map<std::string, std::string> env_;
};

const std::vector<std::string> kRegistration = {
    "state system_audio",
    "state shell",
    "state detect",
    "state calendar",
    "state login",
    "state ai",
    "state zemly_connect",
    "state meeting_storage",
    "state screenshot",
    "state hotkey",
    "state index",
    "extensions clipboard fs opener http store app path",
    "hook setup",
    "hook panel window events",
    "hook detect window events",
    "hook system audio window events",
    "hook live text window events",
    "hook commands",
};

const std::vector<std::string> kSetup = {
    "context",
    "setup menu",
    "setup panel",
    "setup detect",
    "setup calendar",
    "setup login",
    "setup screenshot sweep",
    "setup index",
    "setup panel listeners",
    "ready",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Startup, PutsEverythingInPlaceInOrderAndExitsThroughTheExitEventOnSigterm) {
  const fs::path temp = root_ / "data" / "com.vostrane.zemly.kest" / "screenshot-tmp";
  fs::create_directories(temp / "kept");
  std::ofstream(temp / "left-over.png") << "png";

  auto app = start();
  ASSERT_TRUE(wait_ready(*app)) << read_all(err_file());
  EXPECT_FALSE(fs::exists(temp / "left-over.png"));
  EXPECT_TRUE(fs::exists(temp / "kept"));

  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  EXPECT_EQ(app->wait_exit(30s), 0) << read_all(err_file());
  EXPECT_EQ(read_lines(trace_file()), concat(concat(kRegistration, kSetup), {"exit 0"}));
}

TEST_F(Startup, QuitAppAnswersNullAndExitsWithZeroThroughTheEventLoop) {
  auto app = start({{"ZEMLY_TEST_COMMAND", "quit_app"}});
  EXPECT_EQ(app->wait_exit(kStartLimit), 0) << read_all(err_file());
  EXPECT_EQ(read_lines(trace_file()), concat(concat(kRegistration, kSetup), {"answer null", "exit 0"}));
}

TEST_F(Startup, ACardWindowThatCannotBeBuiltLeavesTheApplicationRunning) {
  auto app = start({{"ZEMLY_TEST_FAIL_CARD_WINDOW", "1"}});
  ASSERT_TRUE(wait_ready(*app)) << read_all(err_file());
  EXPECT_NE(read_all(err_file()).find("meeting detection: the card window could not be created: "
                                      "the test asked the card window to fail\n"),
            std::string::npos)
      << read_all(err_file());
  EXPECT_EQ(read_lines(trace_file()), concat(kRegistration, kSetup));

  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->wait_exit(30s), 0);
}

TEST_F(Startup, ASecondLaunchBringsTheFirstForwardAndEnds) {
  auto first = start();
  ASSERT_TRUE(wait_ready(*first)) << read_all(err_file());

  auto second = start({{"ZEMLY_TEST_STARTUP_TRACE", (root_ / "second-trace").string()}});
  EXPECT_EQ(second->wait_exit(kStartLimit), 0);
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (read_lines(trace_file()).back() == "reopen") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(read_lines(trace_file()), concat(concat(kRegistration, kSetup), {"reopen"}));
  EXPECT_FALSE(first->wait_exit(0ms).has_value()) << "the first instance ended";

  ::kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->wait_exit(30s), 0);
}

TEST_F(Startup, AFailedContextEndsTheProcessWithStatus101) {
  auto app = start({{"ZEMLY_TEST_FAIL_CONTEXT", "1"}});
  EXPECT_EQ(app->wait_exit(kStartLimit), 101);
  EXPECT_EQ(read_lines(trace_file()), kRegistration);
  const auto errors = read_lines(err_file());
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("context"), std::string::npos) << errors.back();
}

TEST_F(Startup, WithoutADisplayItSaysSoInOneLineAndFails) {
  env_.erase("DISPLAY");
  auto app = start();
  const auto status = app->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(read_all(err_file()), "zemly-capture: cannot open a display: set DISPLAY (X11) or WAYLAND_DISPLAY\n");
  EXPECT_FALSE(fs::exists(trace_file()));
}

}  // namespace
