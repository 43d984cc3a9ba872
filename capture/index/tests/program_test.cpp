// The index client against the real index program: scan with progress, search, a killed child, and
// switching indexing off and on.

#include "capture/index/commands.h"
#include "capture/index/process.h"
#include "capture/index/supervisor.h"
#include "capture/index/tests/fakes.h"

#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>

namespace capture::index {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using supervisor::Supervisor;
using supervisor::SupervisorState;
namespace fs = std::filesystem;

// The pids of this process's children.
std::vector<pid_t> children() {
  std::vector<pid_t> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    pid_t pid = 0;
    while (list >> pid) pids.push_back(pid);
  }
  return pids;
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  ProgramTest() {
    const fs::path meeting = dir_ / "events" / "Budget review_2026-01-05_100000";
    fs::create_directories(meeting);
    std::ofstream(meeting / "meeting.json")
        << R"({"name":"Budget review","startedAt":"2026-01-05T09:00:00.000Z","endedAt":"2026-01-05T10:00:00.000Z"})";
    std::ofstream(meeting / "transcript.txt") << "[10:00:01] YOU: the zebrafish budget is approved\n";
    fs::create_directories(dir_ / "index");
    supervisor_ = std::make_shared<Supervisor>(
        types::Launch{ZEMLY_INDEX_PROGRAM, dir_ / "events", dir_ / "index" / "meetings.sqlite"},
        std::make_unique<process::ProcessSpawner>(), std::make_unique<child::SystemClock>(), log_.say(),
        [this](const std::string& method, const json& params) {
          if (auto payload = commands::forward_notice(method, params)) {
            std::lock_guard lock(mutex_);
            progress_.push_back(*payload);
          }
        });
  }
  ~ProgramTest() override {
    supervisor_->stop();
    testing::release(supervisor_);
  }

  reader::Answer ask(types::IndexMethod method, std::optional<json> params = std::nullopt) {
    return commands::call(supervisor_, "main", method, params);
  }
  // Waits until the supervisor has a running child again.
  bool running_again() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (supervisor_->state() != SupervisorState::Running) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  zemly::testing::TempDir dir_{"index-program"};
  testing::Log log_;
  std::mutex mutex_;
  std::vector<json> progress_;
  std::shared_ptr<Supervisor> supervisor_;
};

TEST_F(ProgramTest, ScanSearchRestartAndSwitch) {
  using types::IndexMethod;
  supervisor_->begin(true);
  const auto scan = ask(IndexMethod::Scan);
  ASSERT_TRUE(scan) << types::to_json(scan.error());
  EXPECT_EQ(scan->at("added"), 1);
  {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back(), json({{"done", 1}, {"total", 1}}));
  }

  const auto found = ask(IndexMethod::Search, json{{"q", "zebrafish"}});
  ASSERT_TRUE(found) << types::to_json(found.error());
  ASSERT_EQ(found->at("hits").size(), 1u);
  EXPECT_EQ(found->at("hits")[0]["meeting"]["id"], "Budget review_2026-01-05_100000");

  // A request waits on a stopped child, which is then killed.
  const auto pids = children();
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGSTOP);
  auto waiting = std::async(std::launch::async, [&] { return ask(IndexMethod::Status); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  ::kill(pids[0], SIGKILL);
  const auto interrupted = waiting.get();
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error(), types::restarting());
  EXPECT_TRUE(log_.wait_for("index: exited code=-1"));
  ASSERT_TRUE(running_again());
  EXPECT_TRUE(ask(IndexMethod::Status));

  EXPECT_FALSE(supervisor_->switch_off());
  EXPECT_FALSE(fs::exists(dir_ / "index" / "meetings.sqlite"));
  EXPECT_EQ(ask(IndexMethod::Status).error(), types::off());
  EXPECT_TRUE(children().empty());

  supervisor_->switch_on();
  ASSERT_TRUE(running_again());
  const auto status = ask(IndexMethod::Status);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("meetings"), 0);
}

}  // namespace
}  // namespace capture::index
