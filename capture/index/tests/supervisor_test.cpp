/*
 * Drives the supervisor first over fake children, then over real shell scripts. In the fake tests
 * a request goes out on its own thread, the test reads the line the child received, writes an
 * answer back, and the supervisor's reader hands it to the waiting caller by its id. With the fake
 * clock a wait moves time forward at once, so timeouts and restart delays take almost no real
 * time; tests that need an answer to arrive before its timeout use the system clock or hold the
 * fake one. Each supervisor is stopped and then released before the log it writes to goes away.
 */
#include "capture/index/process.h"
#include "capture/index/supervisor.h"
#include "capture/index/tests/fakes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <unistd.h>

namespace capture::index::supervisor {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSpawner;
using testing::Log;
using nlohmann::json;
namespace fs = std::filesystem;

// The folder of one test: the index folder with its database path.
struct Folder {
  // The process id keeps test programs running side by side apart, and the counter keeps folders
  // within one program apart. Whatever an earlier process with the same id left behind is removed
  // first.
  Folder() : root(fs::temp_directory_path() / ("index-client-" + std::to_string(::getpid()) + "-" + std::to_string(++count))) {
    fs::remove_all(root);
    fs::create_directories(root / "index");
  }
  ~Folder() { fs::remove_all(root); }
  // The default program does not exist, which does not matter to the fake spawner; real-child
  // tests pass a script.
  types::Launch launch(const fs::path& program = "/nonexistent/zemly-index") const {
    return {program, root / "events", root / "index" / "meetings.sqlite"};
  }
  fs::path root;
  static inline int count = 0;
};

// A supervisor over the fake spawner, with the clock the test chooses.
struct Harness {
  // The supervisor owns the clock and the spawner. The raw pointers kept here let the test steer
  // them and are valid only while the supervisor lives. The clock is made first because the
  // spawner keeps a reference to it.
  explicit Harness(bool fake_time) {
    auto clock_owned = fake_time ? std::unique_ptr<child::Clock>(std::make_unique<FakeClock>())
                                 : std::unique_ptr<child::Clock>(std::make_unique<child::SystemClock>());
    clock = clock_owned.get();
    auto spawner_owned = std::make_unique<FakeSpawner>(*clock);
    spawner = spawner_owned.get();
    supervisor = std::make_shared<Supervisor>(folder.launch(), std::move(spawner_owned), std::move(clock_owned),
                                              log.say(), [this](const std::string& method, const json& params) {
                                                // Notices arrive on a thread of the supervisor, so
                                                // tests take the same lock before they read them.
                                                std::lock_guard lock(mutex);
                                                notices.push_back({method, params});
                                              });
  }
  // The supervisor's threads write to the log and the notices of this object. Stopping ends the
  // child, and the release waits for those threads before the members are destroyed.
  ~Harness() {
    supervisor->stop();
    testing::release(supervisor);
  }
  // A request blocks until it is answered or fails, so it runs on its own thread. Two calls in a
  // row may reach the supervisor in either order: a test that depends on ids reads the first line
  // with next_request before asking again.
  std::future<Answer> ask(std::string method, std::optional<json> params = std::nullopt, child::Duration timeout = 5s) {
    return std::async(std::launch::async, [this, method, params, timeout] {
      return supervisor->request(method, params, timeout);
    });
  }

  Folder folder;
  Log log;
  child::Clock* clock = nullptr;
  FakeSpawner* spawner = nullptr;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> notices;
  std::shared_ptr<Supervisor> supervisor;
};

// A success becomes a default error, so comparing it with an expected error reports a mismatch
// instead of reading an error that is not there.
types::IndexError error_of(const Answer& answer) { return answer ? types::IndexError{} : answer.error(); }

class SupervisorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

// Each state is entered without a child ever being started, and the attempt count of 0 shows that
// a request does not start one either. Before begin the answer is "restarting", not "unavailable".
TEST_F(SupervisorTest, RequestsOutsideRunningAnswerAtOnceWithoutAChild) {
  struct Case {
    const char* name;
    std::function<void(Supervisor&)> into;
    types::IndexError expected;
  };
  const Case cases[] = {
      {"idle", [](Supervisor&) {}, types::restarting()},
      {"off", [](Supervisor& s) { s.begin(false); }, types::off()},
      {"unavailable", [](Supervisor& s) { s.mark_unavailable(); }, types::unavailable()},
      {"stopped", [](Supervisor& s) { s.stop(); }, types::unavailable()},
  };
  for (const auto& c : cases) {
    Harness h(true);
    c.into(*h.supervisor);
    EXPECT_EQ(error_of(h.supervisor->request("status", std::nullopt, 5s)), c.expected) << c.name;
    EXPECT_EQ(h.spawner->attempts(), 0u) << c.name;
  }
}

TEST_F(SupervisorTest, AnswersReachTheirCallersByIdAndNotificationsAreForwarded) {
  Harness h(false);
  h.supervisor->begin(true);
  EXPECT_EQ(h.spawner->last_args(), (std::vector<std::string>{"--events", (h.folder.root / "events").string(), "--index",
                                                               (h.folder.root / "index" / "meetings.sqlite").string()}));
  auto child = h.spawner->wait_for(0);
  auto first = h.ask("status");
  // Reading this line before the second request is sent fixes the ids as 1 and 2. The keys come
  // out in alphabetical order because json sorts them.
  EXPECT_EQ(child->next_request(), R"({"id":1,"jsonrpc":"2.0","method":"status"})");
  auto second = h.ask("search", json{{"q", "budget"}});
  EXPECT_EQ(child->next_request(), R"({"id":2,"jsonrpc":"2.0","method":"search","params":{"q":"budget"}})");

  // A line with a method and no id is a notification and goes to the notice handler, not to a
  // caller.
  child->answer(R"({"jsonrpc":"2.0","method":"progress","params":{"done":1,"total":4}})");
  // An array and an empty line are not messages. They account for the two bad_line entries counted
  // below, and the reader carries on after them.
  child->answer("[]");
  child->answer("");
  // Id 2 is answered before id 1, so matching by order of arrival would give both callers the
  // wrong answer.
  child->answer(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32004,"message":"busy","data":{"x":1}}})");
  child->answer(R"({"jsonrpc":"2.0","id":1,"result":{"state":"idle"}})");
  // Id 1 has been answered by now, so this second answer finds no caller.
  child->answer(R"({"jsonrpc":"2.0","id":1,"result":"again"})");

  const auto one = first.get();
  ASSERT_TRUE(one);
  EXPECT_EQ(one.value(), json({{"state", "idle"}}));
  types::IndexError busy{-32004, "busy"};
  busy.data = json{{"x", 1}};
  EXPECT_EQ(error_of(second.get()), busy);
  // This entry comes from the last line sent, so once it is logged the earlier lines have been
  // handled and the counts below are final.
  EXPECT_TRUE(h.log.wait_for("index: answer_unmatched"));
  const auto lines = h.log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "index: bad_line"), 2);
  std::lock_guard lock(h.mutex);
  ASSERT_EQ(h.notices.size(), 1u);
  EXPECT_EQ(h.notices[0].first, "progress");
  EXPECT_EQ(h.notices[0].second, json({{"done", 1}, {"total", 4}}));
}

TEST_F(SupervisorTest, AnswerForms) {
  struct Case {
    const char* line;
    Answer expected;
  };
  // A null result is still a success. An error counts only with a whole-number code that fits 64
  // bits signed: 1.5 does not, nor does 9223372036854775808, one above the largest such value.
  // Those, and an error that is not an object, become the internal error.
  const Case cases[] = {
      {R"({"id":7,"result":null})", json(nullptr)},
      {R"({"id":7,"error":{"code":-32004,"message":"busy"}})", common::err(types::IndexError{-32004, "busy"})},
      {R"({"id":7,"error":{"code":1.5,"message":"x"}})", common::err(types::internal())},
      {R"({"id":7,"error":{"code":9223372036854775808,"message":"x"}})", common::err(types::internal())},
      {R"({"id":7,"error":"busy"})", common::err(types::internal())},
  };
  for (const auto& c : cases) {
    // Calls the parser directly, without a supervisor or a child.
    const auto answer = reader::answer_of(json::parse(c.line));
    ASSERT_EQ(bool(answer), bool(c.expected)) << c.line;
    if (answer) {
      EXPECT_EQ(answer.value(), c.expected.value()) << c.line;
    } else {
      EXPECT_EQ(answer.error(), c.expected.error()) << c.line;
    }
  }
}

TEST_F(SupervisorTest, RequestLineLimitAndTimeOut) {
  Harness h(true);
  h.supervisor->begin(true);
  auto child = h.spawner->wait_for(0);
  const std::string frame = R"({"id":1,"jsonrpc":"2.0","method":"search","params":{"q":""}})";
  // Fills the line to the limit exactly: frame, text and the closing newline make 65,536 bytes.
  // next_request returns the line without its newline, hence 65,535.
  const std::string fits(65'536 - frame.size() - 1, 'a');
  auto sent = h.ask("search", json{{"q", fits}});
  EXPECT_EQ(child->next_request().size(), 65'535u);
  // Nobody answers, and the fake clock runs through the 5 s at once.
  EXPECT_EQ(error_of(sent.get()), types::timeout());
  EXPECT_TRUE(h.log.wait_for("index: timeout method=search"));

  // One more character makes 65,537 bytes. The request is refused before it is sent and uses up no
  // id, so the next line carries id 2.
  EXPECT_EQ(error_of(h.supervisor->request("search", json{{"q", fits + "a"}}, 5s)), types::request_too_large());
  auto next = h.ask("status");
  EXPECT_EQ(child->next_request(), R"({"id":2,"jsonrpc":"2.0","method":"status"})");
  EXPECT_EQ(error_of(next.get()), types::timeout());
  // The answer of a request that timed out is dropped.
  child->answer(R"({"id":2,"result":{}})");
  EXPECT_TRUE(h.log.wait_for("index: answer_unmatched"));
}

// A scan of a large meetings folder takes many minutes and says how far it has got after every
// folder it reads: its wait counts from that word, and no second scan is sent while it runs.
TEST_F(SupervisorTest, AScanThatSaysHowFarItHasGotIsWaitedForAndIsTheOnlyOneAsked) {
  Harness h(true);
  // Valid because the harness was made with fake time.
  auto& clock = static_cast<FakeClock&>(*h.clock);
  h.supervisor->begin(true);
  auto child = h.spawner->wait_for(0);
  auto scan = h.ask("scan", std::nullopt, 300s);
  EXPECT_EQ(child->next_request(), R"({"id":1,"jsonrpc":"2.0","method":"scan"})");
  // The first scan is still unanswered, so this one is refused at once and not queued behind it.
  EXPECT_EQ(error_of(h.supervisor->request("scan", std::nullopt, 300s)), types::busy());

  const auto answered = [&scan] { return scan.wait_for(0s) == std::future_status::ready; };
  // Five rounds of 200 s add up to 1,000 s, well past the 300 s limit, so the scan survives only
  // if each progress line restarts its wait. The check for an answer ends the loop early should
  // the scan fail.
  for (std::size_t done = 1; done <= 5 && !answered(); ++done) {
    // Every 200 s of the scan's wait, one more folder is done; the clock stands still while the
    // word is on its way.
    const auto next = clock.now() + 200s;
    while (clock.now() < next && !answered()) std::this_thread::yield();
    // The waiting scan keeps pushing the fake clock forward. Unheld, it could pass 300 s while the
    // progress line is still travelling between threads.
    clock.hold(true);
    child->answer(R"({"jsonrpc":"2.0","method":"progress","params":{"done":)" + std::to_string(done) +
                  R"(,"total":5}})");
    // Waits until the notices show that this progress line was taken in. The yield is the loop's
    // step, so it runs after the lock is released and the handler can get in.
    for (std::size_t seen = 0; seen < done; std::this_thread::yield()) {
      std::lock_guard lock(h.mutex);
      seen = h.notices.size();
    }
    clock.hold(false);
  }
  // The answers come while the clock stands still: no wait can run out on the way.
  clock.hold(true);
  child->answer(R"({"id":1,"jsonrpc":"2.0","result":{"added":5}})");
  const auto report = scan.get();
  ASSERT_TRUE(report) << error_of(report).message;
  EXPECT_EQ(report.value(), json({{"added", 5}}));

  // The scan that was refused was never sent: the next line the program reads is this status.
  auto status = h.ask("status");
  // Id 2 also shows that the refused scan took no number.
  EXPECT_EQ(child->next_request(), R"({"id":2,"jsonrpc":"2.0","method":"status"})");
  child->answer(R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(status.get());
  // Time has to run again, or the silent scan below would never reach its 300 s.
  clock.hold(false);

  // Once the scan is answered a scan is sent again, and one that says nothing for 300 s is given up.
  auto silent = h.ask("scan", std::nullopt, 300s);
  EXPECT_EQ(child->next_request(), R"({"id":3,"jsonrpc":"2.0","method":"scan"})");
  EXPECT_EQ(error_of(silent.get()), types::timeout());
  EXPECT_TRUE(h.log.wait_for("index: timeout method=scan"));
}

// A stop while a scan is unanswered closes the program's input and waits for it as for any
// other: the program stops the scan at its next folder and ends cleanly; one that does not end
// within 2 s is killed.
TEST_F(SupervisorTest, AStopWhileAScanRunsLetsTheProgramEndByItself) {
  // One child ends when its input closes. The other has a job running and ignores the closed input
  // until it is killed.
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "ends on closed input" : "goes on");
    Harness h(true);
    h.supervisor->begin(true);
    auto child = h.spawner->wait_for(0);
    auto scan = h.ask("scan", std::nullopt, 300s);
    // Once the child has read the line, the scan is known to be pending when the stop comes.
    child->next_request();
    child->finishing = !ends;
    h.supervisor->stop();
    // The caller is told "unavailable" and not "restarting", since no new child follows a stop.
    EXPECT_EQ(error_of(scan.get()), types::unavailable());
    EXPECT_EQ(child->killed, !ends);
    const std::string last = h.log.lines().back();
    ASSERT_EQ(last.rfind("index: stopped ms=", 0), 0u) << last;
    // stoi reads the digits after the first '=' and halts at the space before "killed". The 2,000
    // ms are fake time, so the test does not really wait them out.
    EXPECT_EQ(std::stoi(last.substr(last.find('=') + 1)) >= 2000, !ends) << last;
    EXPECT_NE(last.find(ends ? " killed=false" : " killed=true"), std::string::npos) << last;
  }
}

TEST_F(SupervisorTest, AnswerLineLimit) {
  Harness h(false);
  h.supervisor->begin(true);
  auto child = h.spawner->wait_for(0);
  const std::string frame = R"({"id":1,"result":""})";
  // Makes the answer, without its newline, exactly kAnswerLimit characters long, the longest that
  // is accepted.
  const std::string fits(kAnswerLimit - frame.size(), 'b');
  auto first = h.ask("status", std::nullopt, 120s);  // a sanitizer build parses 16 MB slowly
  child->next_request();
  child->answer(R"({"id":1,"result":")" + fits + R"("})");
  ASSERT_TRUE(first.get());
  // The short wait is deliberate: the answer below is one character too long and is dropped, so
  // this request can only time out, here in real time.
  auto second = h.ask("status", std::nullopt, 300ms);
  child->next_request();
  child->answer(R"({"id":2,"result":")" + fits + R"(b"})");
  EXPECT_EQ(error_of(second.get()), types::timeout());
  EXPECT_TRUE(h.log.wait_for("index: answer_too_large"));
}

TEST_F(SupervisorTest, AChildThatDiesFailsItsWaitingRequestsAndIsRestarted) {
  Harness h(false);
  h.supervisor->begin(true);
  auto child = h.spawner->wait_for(0);
  auto first = h.ask("status");
  auto second = h.ask("list_meetings");
  // Both lines are read before the child dies, so both requests are pending at that moment. Which
  // was sent first does not matter here.
  child->next_request();
  child->next_request();
  child->die();
  EXPECT_EQ(error_of(first.get()), types::restarting());
  EXPECT_EQ(error_of(second.get()), types::restarting());
  auto next = h.spawner->wait_for(1);
  ASSERT_TRUE(next);
  EXPECT_TRUE(h.log.wait_for("index: restart n=1"));
  auto asked = h.ask("status");
  // Ids go on counting across a restart: the new child's first request is number 3, so ids of the
  // dead child are not used again.
  EXPECT_EQ(next->next_request(), R"({"id":3,"jsonrpc":"2.0","method":"status"})");
  next->answer(R"({"id":3,"result":1})");
  EXPECT_EQ(asked.get().value(), json(1));
}

TEST_F(SupervisorTest, RestartTimelineGivesUpAtTheFourthDeathWithinAMinute) {
  Harness h(true);
  h.supervisor->begin(true);
  std::vector<child::Duration> delays;
  // Each round kills child n and waits for its successor. The spawn times come from the fake
  // clock, so their differences are the exact restart delays, doubling from 500 ms.
  for (std::size_t n = 0; n < 3; ++n) {
    auto child = h.spawner->wait_for(n);
    child->die();
    auto next = h.spawner->wait_for(n + 1);
    ASSERT_TRUE(next);
    delays.push_back(next->spawned_at - child->spawned_at);
  }
  EXPECT_EQ(delays, (std::vector<child::Duration>{500ms, 1s, 2s}));
  // The three delays add up to 3.5 s, so the fourth death falls within the minute and no restart
  // is left.
  h.spawner->wait_for(3)->die();
  EXPECT_TRUE(h.log.wait_for("index: unavailable restarts=3"));
  EXPECT_EQ(h.supervisor->state(), SupervisorState::Unavailable);
  // The first child and its three restarts.
  EXPECT_EQ(h.spawner->spawned(), 4u);
  EXPECT_EQ(error_of(h.supervisor->request("status", std::nullopt, 5s)), types::unavailable());
}

TEST_F(SupervisorTest, AFailedSpawnCountsAsARestart) {
  Harness h(true);
  // Set before begin, so that the very first spawn fails too.
  h.spawner->fail_with(std::make_error_code(std::errc::no_such_file_or_directory));
  h.supervisor->begin(true);
  EXPECT_TRUE(h.log.wait_for("index: unavailable restarts=3"));
  // The last entry has already appeared, so the whole log can be compared. A failed spawn uses up
  // a restart just as a death does: one first try and three restarts make the 4 attempts.
  EXPECT_EQ(h.log.lines(), (std::vector<std::string>{
                               "index: spawn_failed kind=NotFound",
                               "index: restart n=1",
                               "index: spawn_failed kind=NotFound",
                               "index: restart n=2",
                               "index: spawn_failed kind=NotFound",
                               "index: restart n=3",
                               "index: spawn_failed kind=NotFound",
                               "index: unavailable restarts=3",
                           }));
  EXPECT_EQ(h.spawner->attempts(), 4u);
}

TEST_F(SupervisorTest, SwitchingOffDeletesTheDatabaseFilesAndFailsWaitingRequests) {
  Harness h(false);
  h.supervisor->begin(true);
  auto child = h.spawner->wait_for(0);
  const fs::path index = h.folder.root / "index";
  // Two files carry the database's name and must go; other.txt lies beside them and must stay.
  // That gives the count of 2 deleted.
  std::ofstream(index / "meetings.sqlite") << "x";
  std::ofstream(index / "meetings.sqlite-wal") << "x";
  std::ofstream(index / "other.txt") << "x";
  auto waiting = h.ask("status");
  // Makes sure the request is pending, so that it is failed by the switch-off and not refused
  // beforehand.
  child->next_request();
  EXPECT_FALSE(h.supervisor->switch_off());
  EXPECT_EQ(error_of(waiting.get()), types::off());
  // The child ended by itself once its input closed, without a kill.
  EXPECT_TRUE(child->exited);
  EXPECT_FALSE(child->killed);
  EXPECT_TRUE(h.log.wait_for("index: deleted n=2"));
  EXPECT_TRUE(fs::exists(index / "other.txt"));
  EXPECT_FALSE(fs::exists(index / "meetings.sqlite"));

  // Switching off twice is allowed: nothing is left to delete, which is a success with a count of
  // 0.
  EXPECT_FALSE(h.supervisor->switch_off());
  EXPECT_EQ(h.log.lines().back(), "index: deleted n=0");
  EXPECT_EQ(error_of(h.supervisor->request("status", std::nullopt, 5s)), types::off());

  h.supervisor->switch_on();
  EXPECT_TRUE(h.spawner->wait_for(1));
  EXPECT_EQ(h.supervisor->state(), SupervisorState::Running);
}

TEST_F(SupervisorTest, AFileThatCannotBeRemovedIsNamedAndTheOthersStillGo) {
  Harness h(true);
  h.supervisor->begin(false);
  const fs::path index = h.folder.root / "index";
  // A directory that is not empty cannot be removed like a file, whatever rights the test runs
  // with, so the failure is certain.
  fs::create_directories(index / "meetings.sqlite-shm" / "inside");
  std::ofstream(index / "meetings.sqlite") << "x";
  std::ofstream(index / "vectors.sqlite") << "x";
  const auto failed = h.supervisor->switch_off();
  ASSERT_TRUE(failed);
  // The error names the file and the kind of failure, while the files around it are still deleted.
  EXPECT_EQ(*failed, types::delete_error("meetings.sqlite-shm", "DirectoryNotEmpty"));
  EXPECT_EQ(to_json(*failed).dump(),
            R"({"code":-32011,"data":{"file":"meetings.sqlite-shm","kind":"DirectoryNotEmpty"},"message":"delete_failed"})");
  EXPECT_FALSE(fs::exists(index / "meetings.sqlite"));
  EXPECT_FALSE(fs::exists(index / "vectors.sqlite"));
  // A failed deletion does not keep indexing on.
  EXPECT_EQ(h.supervisor->state(), SupervisorState::Off);
}

TEST_F(SupervisorTest, AroundAnUpdateInstall) {
  {
    Harness h(true);
    h.supervisor->begin(true);
    // The returned state is what resume_after_failed_install needs later to decide whether to
    // start a child again.
    const auto noted = h.supervisor->stop_for_install();
    EXPECT_EQ(noted, SupervisorState::Running);
    // Between the stop and the resume, switching off is refused.
    EXPECT_EQ(h.supervisor->switch_off(), types::unavailable());
    h.supervisor->resume_after_failed_install(noted);
    EXPECT_TRUE(h.log.wait_for("index: resumed"));
    // One child before the install and one after the resume.
    EXPECT_EQ(h.spawner->spawned(), 2u);
  }
  {
    Harness h(true);
    h.supervisor->begin(false);
    // Indexing was off before, so the resume leaves it off and starts no child.
    h.supervisor->resume_after_failed_install(h.supervisor->stop_for_install());
    EXPECT_EQ(h.supervisor->state(), SupervisorState::Off);
  }
  {
    Harness h(true);
    h.supervisor->begin(true);
    h.supervisor->stop_for_install();  // a successful install leaves it stopped
    EXPECT_EQ(h.supervisor->state(), SupervisorState::Stopped);
  }
}

// Real children: one that ends when its input closes, one that ignores it.
class RealChildTest : public SupervisorTest {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = folder_.root / name;
    // The temporary stream is closed at the end of this statement. Linux refuses to run a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  static std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream list(task.path() / "children");
      pid_t pid = 0;
      while (list >> pid) pids.push_back(pid);
    }
    return pids;
  }
  // The supervisor writes to the caller's log, so the caller must release the supervisor before
  // the log goes out of scope.
  std::shared_ptr<Supervisor> make(const fs::path& program, Log& log) {
    return std::make_shared<Supervisor>(folder_.launch(program), std::make_unique<process::ProcessSpawner>(),
                                        std::make_unique<child::SystemClock>(), log.say(),
                                        [](const std::string&, const json&) {});
  }
  Folder folder_;
};

TEST_F(RealChildTest, StopClosesInputAndReapsOrKillsAfterTwoSeconds) {
  struct Case {
    const char* body;
    const char* killed;
  };
  // "cat" ends when its input does, while "sleep" never looks at it and has to be killed. With
  // "exec" the program replaces the shell, so the kill reaches the program itself and leaves no
  // process behind.
  const Case cases[] = {{"echo 'index: hello\r' >&2; exec cat", "false"}, {"exec sleep 60 </dev/null", "true"}};
  for (const auto& c : cases) {
    Log log;
    auto supervisor = make(script("child.sh", c.body), log);
    supervisor->begin(true);
    ASSERT_EQ(supervisor->state(), SupervisorState::Running);
    const auto started = std::chrono::steady_clock::now();
    supervisor->stop();
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string last = log.lines().back();
    EXPECT_EQ(last.rfind("index: stopped ms=", 0), 0u) << last;
    EXPECT_NE(last.find(std::string(" killed=") + c.killed), std::string::npos) << last;
    if (std::string(c.killed) == "true") {
      // Real time here: the program gets its full 2 s before it is killed.
      EXPECT_GE(took, 2s);
    } else {
      EXPECT_LT(took, 2s);
    }
    // By the time stop returns, the child has also been reaped.
    EXPECT_TRUE(children_of_this_process().empty());
    testing::release(supervisor);
  }
}

TEST_F(RealChildTest, AProgramThatStopsReadingHoldsNoCallPastItsTimeNorTheStop) {
  Log log;
  auto supervisor = make(script("child.sh", "exec sleep 60"), log);  // its input is never read
  supervisor->begin(true);
  ASSERT_EQ(supervisor->state(), SupervisorState::Running);
  using Clock = std::chrono::steady_clock;
  // Measures each call from inside its own thread, so the time the thread takes to start is not
  // counted.
  const auto call = [&](std::string method, std::optional<json> params) {
    return std::async(std::launch::async, [&supervisor, method, params] {
      const auto asked = Clock::now();
      auto answer = supervisor->request(method, params, 1s);
      return std::pair{error_of(answer), Clock::now() - asked};
    });
  };
  std::vector<std::future<std::pair<types::IndexError, Clock::duration>>> calls;
  // A Linux pipe holds 65,536 bytes by default, and the four requests come to more than 160,000.
  // The pipe therefore fills up, and writing blocks because nobody reads.
  for (int i = 0; i < 4; ++i) calls.push_back(call("search", json{{"q", std::string(40'000, 'a')}}));
  // A small request must not get stuck behind the large ones either.
  calls.push_back(call("status", std::nullopt));
  // Were a call or the stop stuck, killing the program lets the test end.
  const auto unstick = [] {
    for (const pid_t pid : children_of_this_process()) ::kill(pid, SIGKILL);
  };
  for (auto& asked : calls) {
    // The calls have 1 s each; 4 s leaves room for a slow machine while still catching one that
    // hangs.
    if (asked.wait_for(4s) != std::future_status::ready) {
      ADD_FAILURE() << "a call outlived its time";
      unstick();
    }
    const auto [error, took] = asked.get();
    EXPECT_EQ(error, types::timeout());
    EXPECT_LT(took, 3s);
  }
  // Runs on its own thread so that the test can notice a hang. The 5 s allowed exceed the 2 s a
  // child gets before it is killed.
  auto stopped = std::async(std::launch::async, [&supervisor] { supervisor->stop(); });
  if (stopped.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the stop waited on the program";
    unstick();
  }
  stopped.get();
  EXPECT_TRUE(children_of_this_process().empty());
  testing::release(supervisor);
}

TEST_F(RealChildTest, AChildInheritsNoOtherChildsPipes) {
  Log log;
  auto first = make(script("child.sh", "exec cat"), log);
  auto second = make(script("child.sh", "exec cat"), log);
  first->begin(true);
  second->begin(true);
  // No child holds an end of another child's pipes: had the second inherited the first's, the first
  // would never see the end of its input.
  const auto pids = children_of_this_process();
  ASSERT_EQ(pids.size(), 2u);
  // The link of a pipe's descriptor reads "pipe:[number]", with the same number at both ends, so
  // equal texts mean the same pipe, whichever end a process holds.
  const auto pipes = [](pid_t pid, bool standard_only) {
    std::set<std::string> found;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      if (standard_only && std::stoi(fd.path().filename().string()) > 2) continue;
      std::error_code error;
      // A descriptor can vanish between the listing and this call. The error is taken here instead
      // of thrown, and the empty target is skipped.
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (target.starts_with("pipe:")) found.insert(target);
    }
    return found;
  };
  // Checked in both directions, as the order of the pids does not tell which supervisor started
  // which child.
  for (const auto& [own, other] : {std::pair{pids[0], pids[1]}, std::pair{pids[1], pids[0]}}) {
    const auto mine = pipes(own, true);
    // Input, output and standard error are three separate pipes.
    EXPECT_EQ(mine.size(), 3u);
    for (const auto& pipe : pipes(other, false)) EXPECT_FALSE(mine.contains(pipe)) << pipe;
  }
  first->stop();
  second->stop();
  testing::release(first);
  testing::release(second);
}

TEST_F(RealChildTest, TheProgramsStandardErrorIsCopiedLineByLine) {
  Log log;
  // The carriage return before a newline is dropped. Octal 377 is the byte 0xFF, which is never
  // valid UTF-8, and it arrives as the replacement character, the bytes EF BF BD expected below.
  auto supervisor = make(script("child.sh", "printf 'index: one\\r\\nindex: two\\377\\nlast' >&2; exec cat"), log);
  supervisor->begin(true);
  EXPECT_TRUE(log.wait_for("index: one"));
  EXPECT_TRUE(log.wait_for("index: two\xEF\xBF\xBD"));
  supervisor->stop();
  EXPECT_TRUE(log.wait_for("last"));  // a last line without its newline, at the end of the stream
  testing::release(supervisor);
}

TEST_F(RealChildTest, AMissingProgramIsNotFoundAndNeverLookedUpOnThePath) {
  // A program of that name on PATH is not the one beside the application.
  script("zemly-index", "exec cat");
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (folder_.root.string() + ":" + path).c_str(), 1);
  // A full path with no file, a bare name that a search of PATH would find, and an empty path must
  // all end the same way.
  for (const fs::path& program : {folder_.root / "no-such-program", fs::path("zemly-index"), fs::path()}) {
    Log log;
    auto supervisor = make(program, log);
    supervisor->begin(true);
    EXPECT_TRUE(log.wait_for("index: spawn_failed kind=NotFound")) << program;
    supervisor->stop();
    testing::release(supervisor);
  }
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace capture::index::supervisor
