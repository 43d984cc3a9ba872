/*
 * Runs the command and settings calls against a real supervisor whose child is an in-process fake
 * joined to it by real pipes. The calls under test block until they are answered, so a test first
 * starts answer_next, which plays the program on another thread and hands back the request line
 * that was sent. Tests that need a launched or switched-off supervisor call begin themselves,
 * since the fixture only builds it. The fixture's folder, log and supervisor are made anew for
 * each test, and the supervisor is stopped and released before the folder goes.
 */
#include "capture/index/commands.h"
#include "capture/index/index.h"
#include "capture/index/settings.h"
#include "capture/index/tests/fakes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

namespace capture::index {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using supervisor::Supervisor;
using types::IndexMethod;
namespace fs = std::filesystem;

// A supervisor over a fake child that answers "status" with a size, on a real clock.
class CommandsTest : public ::testing::Test {
 protected:
  // With the default action, a write to a pipe whose read end is closed would end the whole test
  // process; ignored, the write fails with an error instead.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  CommandsTest() {
    // The process id keeps test programs running side by side apart; remove_all clears what an
    // earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("index-commands-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "index");
    auto clock = std::make_unique<child::SystemClock>();
    auto spawner = std::make_unique<testing::FakeSpawner>(*clock);
    // The raw pointer and the reference to the clock are taken before the moves below, which leave
    // both local pointers null.
    spawner_ = spawner.get();
    supervisor_ = std::make_shared<Supervisor>(types::Launch{"zemly-index", root_ / "events", root_ / "index" / "meetings.sqlite"},
                                               std::move(spawner), std::move(clock), log_.say(),
                                               [](const std::string&, const json&) {});
  }
  ~CommandsTest() override {
    supervisor_->stop();
    // Other holders of the supervisor get time to let go of it before its folder is removed.
    testing::release(supervisor_);
    fs::remove_all(root_);
  }
  // Answers the next request of the n-th child with `result` and hands back the request line.
  std::future<std::string> answer_next(std::size_t n, json result) {
    // The explicit launch policy starts a thread at once; a deferred task would run only at get(),
    // after the blocking call that needs its answer. The id is copied from the request, because
    // the supervisor matches answers to callers by id.
    return std::async(std::launch::async, [this, n, result] {
      auto child = spawner_->wait_for(n);
      const std::string line = child->next_request();
      child->answer(json{{"id", json::parse(line)["id"]}, {"result", result}}.dump());
      return line;
    });
  }

  fs::path root_;
  // Used by the test that builds its own supervisor; the fixture's supervisor owns a separate
  // clock.
  child::SystemClock clock_;
  testing::Log log_;
  // Owned by supervisor_, so it is valid only as long as that lives.
  testing::FakeSpawner* spawner_ = nullptr;
  std::shared_ptr<Supervisor> supervisor_;
};

// A success gives a default IndexError, so error() is never read on an answer that has none.
types::IndexError error_of(const reader::Answer& answer) { return answer ? types::IndexError{} : answer.error(); }

TEST_F(CommandsTest, WindowSupervisorAndParamsAreCheckedBeforeAnythingIsSent) {
  supervisor_->begin(true);
  struct Case {
    const char* window;
    bool supervisor;
    IndexMethod method;
    std::optional<json> params;
    types::IndexError expected;
  };
  // The second row breaks two rules at once, window and supervisor, and expects wrong_window,
  // which pins the window check as the earlier one. The last four give params of the wrong shape
  // for their method, an explicit null for Search among them.
  const Case cases[] = {
      {"panel", true, IndexMethod::Status, std::nullopt, types::wrong_window()},
      {"detect", false, IndexMethod::Search, json::object(), types::wrong_window()},
      {"main", false, IndexMethod::Status, std::nullopt, types::restarting()},
      {"main", true, IndexMethod::ListMeetings, json::array(), types::invalid_params()},
      {"main", true, IndexMethod::Search, json(nullptr), types::invalid_params()},
      {"main", true, IndexMethod::GetMeeting, json("x"), types::invalid_params()},
      {"main", true, IndexMethod::Scan, json::object(), types::invalid_params()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(commands::call(c.supervisor ? supervisor_ : nullptr, c.window, c.method, c.params)), c.expected)
        << c.window << " " << types::method_name(c.method);
  }
  // Nothing reached the program: the next request is the first it sees.
  auto sent = answer_next(0, json::object());
  EXPECT_TRUE(commands::call(supervisor_, "main", IndexMethod::ListMeetings, std::nullopt));
  // Ids count up from 1 and are never reset, so id 1 shows that no case above used one. Without
  // params the key is left out rather than sent as null.
  EXPECT_EQ(sent.get(), R"({"id":1,"jsonrpc":"2.0","method":"list_meetings"})");
}

TEST_F(CommandsTest, ErrorsAnswerAsObjectsWithSortedKeys) {
  const auto response = commands::respond(common::err(types::off()));
  // std::get throws unless the response holds an Error, so this checks the kind of response as
  // well as its text.
  EXPECT_EQ(std::get<webshell::Error>(response).value.dump(), R"({"code":-32010,"message":"off"})");
}

TEST_F(CommandsTest, OnlyWellFormedProgressReachesTheMainWindow) {
  struct Case {
    const char* method;
    json params;
    bool forwarded;
  };
  // Both numbers must be whole and not negative, with done at most total: 0 of 0 passes, 5 of 3
  // does not. Extra keys do no harm, but another method is refused even with good params.
  const Case cases[] = {
      {"progress", {{"done", 0}, {"total", 0}}, true},
      {"progress", {{"done", 5}, {"total", 9}, {"extra", 1}}, true},
      {"progress", {{"done", 5}, {"total", 3}}, false},
      {"progress", {{"done", -1}, {"total", 3}}, false},
      {"progress", {{"done", 1.5}, {"total", 3}}, false},
      {"progress", {{"done", 1}}, false},
      {"progress", nullptr, false},
      {"changed", {{"done", 1}, {"total", 3}}, false},
  };
  for (const auto& c : cases) {
    const auto payload = commands::forward_notice(c.method, c.params);
    EXPECT_EQ(payload.has_value(), c.forwarded) << c.params.dump();
    if (payload) {
      // The payload is rebuilt from the two keys, so the "extra" of the second case must be gone.
      EXPECT_EQ(*payload, json({{"done", c.params["done"]}, {"total", c.params["total"]}}));
    }
  }
}

TEST_F(CommandsTest, SettingsWhileOffAskNothingAndSwitchingOffTwiceSucceeds) {
  supervisor_->begin(false);
  const auto settings = settings::settings_get(supervisor_, "main");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings::to_json(*settings),
            nlohmann::ordered_json({{"enabled", false}, {"folder", (root_ / "index").string()}, {"bytes", nullptr}}));
  EXPECT_EQ(error_of(commands::call(supervisor_, "main", IndexMethod::Status, std::nullopt)), types::off());

  std::vector<bool> saved;
  const settings::Save save = [&](bool value) {
    saved.push_back(value);
    return std::optional<std::string>();
  };
  // Saving happens on each call, also when indexing is already off, hence two entries in saved.
  EXPECT_TRUE(settings::settings_set(supervisor_, "main", false, save));
  EXPECT_TRUE(settings::settings_set(supervisor_, "main", false, save));
  EXPECT_EQ(saved, (std::vector<bool>{false, false}));
  // The index folder is empty in this test, so the deletion succeeds with a count of 0.
  EXPECT_EQ(log_.lines().back(), "index: deleted n=0");
  EXPECT_EQ(spawner_->attempts(), 0u);

  // Started before the switch: it waits for child 0, which exists only once settings_set launches
  // it, then supplies the size that settings_set asks for. Id 1 below shows that the calls made
  // while off used no id.
  auto status = answer_next(0, json{{"bytes", 4096}});
  const auto on = settings::settings_set(supervisor_, "main", true, save);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->bytes, 4096u);
  EXPECT_EQ(status.get(), R"({"id":1,"jsonrpc":"2.0","method":"status"})");
}

// An index folder that cannot be made (a plain file holds its name) keeps the real paths: the
// settings name it, and switching off removes nothing from the process's working folder.
TEST_F(CommandsTest, AnIndexFolderThatCannotBeMadeKeepsItsPathsAndSwitchingOffStaysInIt) {
  fs::create_directories(root_ / "local");
  std::ofstream(root_ / "local" / "index") << "not a folder";
  const auto prepared = prepare(root_ / "local", root_ / "Documents", "zemly-index");
  ASSERT_TRUE(prepared.error);
  // rfind with position 0 tests for a prefix; the kind that follows is left open.
  EXPECT_EQ(prepared.error->rfind("index_dir_failed kind=", 0), 0u) << *prepared.error;
  EXPECT_EQ(prepared.launch.index, root_ / "local" / "index" / "meetings.sqlite");
  EXPECT_EQ(prepared.launch.events, root_ / "Documents" / "events");

  const fs::path working = root_ / "working";
  fs::create_directories(working);
  // Decoys with database names: a deletion that used an empty or relative folder would hit these.
  for (const char* name : {"meetings.sqlite", "meetings.sqlite-wal", "vectors.sqlite"}) std::ofstream(working / name) << "x";
  const fs::path was = fs::current_path();
  fs::current_path(working);
  auto supervisor = std::make_shared<Supervisor>(prepared.launch, std::make_unique<testing::FakeSpawner>(clock_),
                                                 std::make_unique<child::SystemClock>(), log_.say(),
                                                 [](const std::string&, const json&) {});
  supervisor->mark_unavailable();
  EXPECT_EQ(settings::settings_get(supervisor, "main")->folder, (root_ / "local" / "index").string());
  EXPECT_TRUE(settings::settings_set(supervisor, "main", false, [](bool) { return std::optional<std::string>(); }));
  // The working folder belongs to the whole process, so it is put back before the fixture deletes
  // root_, which contains it.
  fs::current_path(was);
  for (const char* name : {"meetings.sqlite", "meetings.sqlite-wal", "vectors.sqlite"}) {
    EXPECT_TRUE(fs::exists(working / name)) << name;
  }
  // The fixture's destructor knows only supervisor_, so this second one is stopped and released
  // here.
  supervisor->stop();
  testing::release(supervisor);
}

TEST_F(CommandsTest, AFailedSaveChangesNothing) {
  supervisor_->begin(true);
  const settings::Save failing = [](bool) { return std::optional<std::string>("disk full"); };
  EXPECT_EQ(settings::settings_set(supervisor_, "main", false, failing).error(), types::internal());
  // Still running after the failed save, so the child is stopped only once the setting is stored.
  EXPECT_EQ(supervisor_->state(), supervisor::SupervisorState::Running);
  // This save would give internal if it were reached; the other errors show that window and
  // supervisor are checked first.
  EXPECT_EQ(settings::settings_set(supervisor_, "panel", false, failing).error(), types::wrong_window());
  EXPECT_EQ(settings::settings_set(nullptr, "main", false, failing).error(), types::restarting());
}

TEST_F(CommandsTest, SwitchingOnWhileRunningKeepsTheChildAndReportsTheSize) {
  supervisor_->begin(true);
  auto status = answer_next(0, json{{"bytes", 123}});
  const auto on = settings::settings_set(supervisor_, "main", true, [](bool) { return std::optional<std::string>(); });
  ASSERT_TRUE(on);
  EXPECT_EQ(on->bytes, 123u);
  // Still the one launch made by begin; the size came from that same child.
  EXPECT_EQ(spawner_->attempts(), 1u);
}

TEST_F(CommandsTest, TheIndexFolderIsMadeOwnerOnlyBeforeItOpens) {
  const fs::path folder = root_ / "local" / "index";
  std::vector<fs::path> opened;
  std::vector<bool> answers;
  const auto answer = [&](bool done) { answers.push_back(done); };
  settings::prepare_and_open(
      folder,
      [&](const fs::path& path, settings::Done done) {
        opened.push_back(path);
        done(true);
      },
      answer);
  EXPECT_EQ(opened, std::vector<fs::path>{folder});
  // The mask drops the file type and compares all permission bits, so any group or other access
  // fails the test.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // The folder exists by now; the opener is still called, and its false reaches the answer
  // unchanged.
  settings::prepare_and_open(folder, [](const fs::path&, settings::Done done) { done(false); }, answer);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(settings::folder_to_open(supervisor_, "main").value(), root_ / "index");
}

}  // namespace
}  // namespace capture::index
