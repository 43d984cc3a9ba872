// The index client against the real index program, through the router's index commands on a shell
// whose state registry is real (no event loop needed): scan with progress to the main window, search,
// a killed child, and switching indexing off and on.

#include "capture/index/commands.h"
#include "capture/index/process.h"
#include "capture/index/state.h"
#include "capture/index/supervisor.h"
#include "capture/index/tests/fakes.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"

#include "testing/support/temp_dir.h"
#include "webshell/app.h"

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
  // Linux lists children under the thread that started them, and the supervisor can start one from
  // another thread, so the lists of all threads are joined.
  std::vector<pid_t> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    pid_t pid = 0;
    while (list >> pid) pids.push_back(pid);
  }
  return pids;
}

// Builds a folder with one meeting, a supervisor over real processes and the real clock, and a
// router whose answers the test reads synchronously. Nothing is started here: the test calls begin
// itself.
class ProgramTest : public ::testing::Test {
 protected:
  // A write to the pipe of a killed child raises SIGPIPE, which by default would end the test
  // program. Ignored, the write fails with an error instead.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  ProgramTest() {
    // The search below expects this folder name back as the meeting's id.
    const fs::path meeting = dir_ / "events" / "Budget review_2026-01-05_100000";
    fs::create_directories(meeting);
    std::ofstream(meeting / "meeting.json")
        << R"({"name":"Budget review","startedAt":"2026-01-05T09:00:00.000Z","endedAt":"2026-01-05T10:00:00.000Z"})";
    std::ofstream(meeting / "transcript.txt") << "[10:00:01] YOU: the zebrafish budget is approved\n";
    fs::create_directories(dir_ / "index");
    // The notice handler holds its own copy of the app handle, so the shell stays referenced as
    // long as the supervisor does.
    supervisor_ = std::make_shared<Supervisor>(
        types::Launch{ZEMLY_INDEX_PROGRAM, dir_ / "events", dir_ / "index" / "meetings.sqlite"},
        std::make_unique<process::ProcessSpawner>(), std::make_unique<child::SystemClock>(), log_.say(),
        [app = app_](const std::string& method, const json& params) { commands::notice_to_main(app, method, params); });
    app_.manage(std::make_shared<IndexState>());
    app_.state<IndexState>().set(supervisor_);
    // Registered before the child starts, so no progress is missed. An event without a target is
    // recorded as "(all)", which would fail the comparison with "main".
    app_.listen(std::string(commands::kProgressEvent), [this](const webshell::Event& event) {
      std::lock_guard lock(mutex_);
      progress_.push_back({std::string(event.target.value_or("(all)")), json::parse(event.payload)});
    });
  }
  ~ProgramTest() override {
    supervisor_->stop();
    // The readers hold the supervisor, and through its notice the shell, until the child's pipes end.
    std::weak_ptr<Supervisor> weak = supervisor_;
    supervisor_.reset();
    // One reference may remain, because IndexState was given the supervisor too. The deadline
    // keeps a stuck thread from hanging the teardown.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (weak.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }

  // A command through the router as the window sends it: its result, or its error object.
  common::Result<json, json> ask(const char* command, const char* body = "{}", const char* window = "main") {
    webshell::Request request;
    request.command = command;
    request.body = body;
    request.window = window;
    // The callback shares ownership of the promise, so it stays valid even if the router lets go
    // of the callback after this call has returned.
    auto answered = std::make_shared<std::promise<webshell::Response>>();
    auto response = answered->get_future();
    router_.handle(std::move(request), [answered](webshell::Response r) { answered->set_value(std::move(r)); });
    auto got = response.get();
    if (auto* error = std::get_if<webshell::Error>(&got)) return common::err(error->value);
    // Converting to plain json drops the key order, so comparisons depend on content alone.
    return json(std::get<nlohmann::ordered_json>(got));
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
  webshell::Application application_;
  webshell::App app_ = application_.app();
  router::runtime::Runtime runtime_;
  router::Router router_{commands::table(), router::Context{app_, &runtime_}};
  // Declared before the supervisor, hence destroyed after it: the supervisor's threads write here
  // through say().
  testing::Log log_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> progress_;  // the target window and the payload
  std::shared_ptr<Supervisor> supervisor_;
};

TEST_F(ProgramTest, ScanSearchRestartAndSwitch) {
  const json off_error = types::to_json(types::off());
  const json restarting_error = types::to_json(types::restarting());
  supervisor_->begin(true);
  // The same command that works from "main" is refused when it comes from another window.
  EXPECT_EQ(ask("index_status", "{}", "panel").error(), types::to_json(types::wrong_window()));
  const auto scan = ask("index_scan");
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->at("added"), 1);
  {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(progress_.empty());
    // The scan's answer is already in, so the last progress must be the finished one: 1 of 1
    // folders.
    EXPECT_EQ(progress_.back(), (std::pair<std::string, json>{"main", {{"done", 1}, {"total", 1}}}));
  }

  const auto found = ask("index_search", R"({"params":{"q":"zebrafish"}})");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->at("hits").size(), 1u);
  EXPECT_EQ(found->at("hits")[0]["meeting"]["id"], "Budget review_2026-01-05_100000");
  const auto listed = ask("index_list", R"({"params":null})");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->at("total"), 1);
  EXPECT_EQ(ask("index_meeting", R"({"params":{"id":"nope"}})").error().at("message"), "not_found");

  // A request waits on a stopped child, which is then killed.
  const auto pids = children();
  // Exactly one child must exist, since its pid is signalled next.
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGSTOP);
  // Asked from a second thread, because the stopped child cannot answer and the call blocks. Still
  // waiting after 200 ms shows that the request is pending when the kill comes.
  auto waiting = std::async(std::launch::async, [&] { return ask("index_status"); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  ::kill(pids[0], SIGKILL);
  const auto interrupted = waiting.get();
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error(), restarting_error);
  // A child ended by a signal has no exit code of its own and is logged as -1.
  EXPECT_TRUE(log_.wait_for("index: exited code=-1"));
  ASSERT_TRUE(running_again());
  EXPECT_TRUE(ask("index_status"));

  // An empty result means that no file failed to be deleted.
  EXPECT_FALSE(supervisor_->switch_off());
  EXPECT_FALSE(fs::exists(dir_ / "index" / "meetings.sqlite"));
  EXPECT_EQ(ask("index_status").error(), off_error);
  EXPECT_TRUE(children().empty());

  supervisor_->switch_on();
  ASSERT_TRUE(running_again());
  const auto status = ask("index_status");
  ASSERT_TRUE(status);
  // The old database was deleted and no scan has run since, so the new one counts no meetings
  // although the meeting folder still exists.
  EXPECT_EQ(status->at("meetings"), 0);
}

}  // namespace
}  // namespace capture::index
