#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  explicit Harness(const std::string& app_id) : app_id_(app_id) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    std::string program = WINDOWS_HARNESS;
    std::string id = app_id;
    char* argv[] = {program.data(), id.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }

  ~Harness() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void send(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), ssize_t(line.size()));
  }

  // The next line, or nothing at the end of the output or after the time-out.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        seen_.push_back(line);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, int(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, std::size_t(got));
    }
  }

  // Waits for the line "ready …" and makes the main window the active one.
  void start() {
    const auto ready = next_line(20s);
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
    return next_line(5s).value_or("no answer");
  }

  // Asks until the answer is the expected one (work the command started may still be queued), for up
  // to five seconds; the last answer.
  std::string ask_until(const std::string& command, const std::string& expected) {
    std::string last;
    for (const auto end = Clock::now() + 5s; Clock::now() < end && last != expected;) last = ask(command);
    return last;
  }

  // Reads to the end of the output; the exit status, or nothing when the harness did not exit
  // normally within the time-out.
  std::optional<int> wait_exit(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
    }
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  const std::vector<std::string>& seen() const { return seen_; }
  const std::string& app_id() const { return app_id_; }

 private:
  std::string app_id_;
  std::string main_window_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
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

TEST_F(WindowsAppTest, QuitWithNothingBusyExitsAtOnceWithoutEvents) {
  keys("ctrl+q");
  EXPECT_EQ(harness->wait_exit(10s), 0);
  for (const auto& line : harness->seen()) EXPECT_FALSE(line.starts_with("event ")) << line;
}

TEST_F(WindowsAppTest, QuitWhileBusyBringsMainForwardAndAsksEveryWindowEachTime) {
  harness->send("busy");
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(5s), "event menu:quit *");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0");
  keys("ctrl+q");
  EXPECT_EQ(harness->next_line(5s), "event menu:quit *");

  harness->send("idle");
  keys("ctrl+q");
  EXPECT_EQ(harness->wait_exit(10s), 0);
}

TEST_F(WindowsAppTest, SettingsGoesToEveryWindow) {
  keys("ctrl+comma");
  EXPECT_EQ(harness->next_line(5s), "event menu:settings *");
  EXPECT_EQ(harness->ask("state"), "state main=1 panel=0");
}

TEST_F(WindowsAppTest, ClosingMainWhileBusyHidesItUntilNothingIsBusy) {
  harness->send("busy");
  harness->send("close-main");
  EXPECT_EQ(harness->next_line(5s), "event main:hidden main");
  EXPECT_EQ(harness->ask("state"), "state main=0 panel=0");

  harness->send("idle");
  EXPECT_EQ(harness->ask("state"), "state main=0 panel=0") << "an empty busy set brought the window back";
  harness->send("close-main");
  EXPECT_EQ(harness->wait_exit(10s), 0);
}

TEST_F(WindowsAppTest, PanelEventsFromAnyWindowShowMainAndKeepThePanelWhereItIs) {
  harness->send("busy");
  harness->send("close-main");
  EXPECT_EQ(harness->next_line(5s), "event main:hidden main");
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
