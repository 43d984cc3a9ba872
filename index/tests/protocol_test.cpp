/*
 * Exercises a JSON-RPC index service in process, from checking request lines and splitting a byte
 * stream to answering on query threads and handing jobs to the writer. Where answers matter, a
 * state::Shared gets the write end of a pipe and the test reads the other end; elsewhere it gets
 * -1. Requests reach a query thread through a queue, and reading an answer back is how a test
 * knows that the thread has got that far. The phase, generation and repair flag in Shared are
 * common to the threads and the test, so a test sets them before the step that depends on them.
 * Threads end when their queue is closed, and are joined before the pipe is closed.
 */
#include "index/protocol.h"
#include "index/threads.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "index/args.h"
#include "index/tests/files.h"
#include "index/writer.h"
#include "testing/support/temp_dir.h"

namespace {

using nlohmann::json;
using protocol::Checked;
using protocol::Line;
using method::ErrorKind;

const std::string kStatus = R"({"jsonrpc":"2.0","id":1,"method":"status"})";

// The outcome of a line in a form a table can spell out: "skip", or the error name and id, or the
// method and id.
std::string outcome(const Checked& checked) {
  // Only the text form is compared, so a table row shows at once which check caught the line. The
  // id is printed as JSON: a string id keeps its quotes, and an id that could not be used shows as
  // null.
  if (std::holds_alternative<protocol::Skip>(checked)) return "skip";
  if (const auto* refuse = std::get_if<protocol::Refuse>(&checked)) {
    return std::string(method::error_name(refuse->kind)) + " " + refuse->id.text();
  }
  // With the other two alternatives handled, a Request is what remains; std::get would throw on
  // anything else and so fail the test.
  const auto& request = std::get<protocol::Request>(checked);
  return request.method + " " + request.id.text() + " " + request.params.dump();
}

// Blanks after a JSON value are legal, so padding changes the length of a line and not its
// meaning. The size must not be below the text's own length, since resize would then cut it.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST(ProtocolCheck, RequestLinesInTheOrderOfTheChecks) {
  state::Shared shared("/nowhere/meetings.sqlite", std::nullopt, -1);
  // Only these two names are in the table, so "search" below comes out as unknown_method, while
  // scan and rebuild are accepted without an entry.
  method::Table methods = {
      {"list_meetings", method::needs_database([](store::Reader&, const json&) -> method::Result { return json::object(); })},
      {"status", protocol::query_methods(shared).at("status")},
  };
  struct Case {
    std::string line;
    std::string outcome;
  };
  // Rows with two faults fix which check wins: an unknown method with string params gives
  // invalid_params, so params are judged before the name. The size limit leaves out a trailing
  // carriage return: 65,536 bytes plus "\r" pass, 65,537 do not. Nesting of 127 arrays still
  // parses and is refused as a non-object, while 128 is already a parse error. A form feed counts
  // as blank in an otherwise empty line but not after JSON. An object without an id is skipped,
  // even "{}".
  const Case cases[] = {
      {padded(kStatus, 65536) + "\r", "status 1 {}"},
      {padded(kStatus, 65537), "request_too_large null"},
      {"", "skip"},
      {" \t\f\r", "skip"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"st\xFF\"}", "parse_error null"},
      {kStatus + " x", "parse_error null"},
      {kStatus + "\f", "parse_error null"},
      {std::string(128, '[') + std::string(128, ']'), "parse_error null"},
      {std::string(127, '[') + std::string(127, ']'), "invalid_request null"},
      {"[" + kStatus + "]", "invalid_request null"},
      {R"({"jsonrpc":"2.0","method":"status"})", "skip"},
      {"{}", "skip"},
      {R"({"jsonrpc":"2.0","id":true,"method":"status"})", "invalid_request null"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"status"})", "invalid_request null"},
      {R"({"jsonrpc":"2.0","id":7,"method":3})", "invalid_request 7"},
      {R"({"jsonrpc":"2.0","id":7})", "invalid_request 7"},
      {R"({"jsonrpc":"1.0","id":"a","method":"status"})", "invalid_request \"a\""},
      {R"({"id":"a","method":"status"})", "invalid_request \"a\""},
      {R"({"jsonrpc":"2.0","id":7,"method":"status","params":[]})", "invalid_params 7"},
      {R"({"jsonrpc":"2.0","id":7,"method":"nope","params":"x"})", "invalid_params 7"},
      {R"({"jsonrpc":"2.0","id":7,"method":"nope"})", "unknown_method 7"},
      {R"({"jsonrpc":"2.0","id":7,"method":"search"})", "unknown_method 7"},
      {R"({"jsonrpc":"2.0","id":null,"method":"scan","params":null})", "scan null {}"},
      {R"({"jsonrpc":"2.0","id":-1.5,"method":"rebuild","params":{"x":1}})", "rebuild -1.5 {\"x\":1}"},
      {R"({"jsonrpc":"2.0","id":"é","method":"list_meetings","params":{"limit":2}})",
       "list_meetings \"é\" {\"limit\":2}"},
  };
  for (const Case& c : cases) {
    // The size is judged from the bytes, as the oversized flag is false. The message is cut to 80
    // characters because the padded rows run past 65,000.
    EXPECT_EQ(outcome(protocol::check_line(Line{c.line, false}, methods)), c.outcome) << c.line.substr(0, 80);
  }
}

// What the JSON reader once got wrong: a byte-order mark skipped, a NUL taken for the end of the
// text, ids beyond 64 bits rounded (also under a key written with escapes), numbers beyond a
// double refusing the whole line, and non-numbers beyond a double taken for numbers.
TEST(ProtocolCheck, HostileJsonText) {
  state::Shared shared("/nowhere/meetings.sqlite", std::nullopt, -1);
  // The status handler is built from a Shared, so one is needed even though only the results of
  // the checks are compared.
  const method::Table methods = {{"status", protocol::query_methods(shared).at("status")}};
  struct Case {
    std::string line;
    std::string outcome;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" + kStatus, "parse_error null"},
      {kStatus + std::string(1, '\0') + "garbage", "parse_error null"},
      {R"({"jsonrpc":"2.0","id":"a\u0000b","method":"status"})", "status \"a\\u0000b\" {}"},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"status"})", "status 18446744073709551616 {}"},
      {R"({"jsonrpc":"2.0","id":-123456789012345678901234567890,"method":"nope"})",
       "unknown_method -123456789012345678901234567890"},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"status","params":{"near_share":-1E400}})",
       "status 1e400 {\"near_share\":-1.7976931348623157e+308}"},
      {R"({"jsonrpc":"2.0","id":{"id":1},"method":"status"})", "invalid_request null"},
      {R"({"jsonrpc":"2.0","params":{"id":5},"id":2.50,"method":"status"})", "status 2.50 {\"id\":5}"},
      {R"({"jsonrpc":"2.0","\u0069d":123456789012345678901234567890,"method":"status"})",
       "status 123456789012345678901234567890 {}"},
      {R"({"jsonrpc":"2.0","id":1e400-5,"method":"status"})", "parse_error null"},
      {R"({"jsonrpc":"2.0","id":011e+308,"method":"status"})", "parse_error null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(protocol::check_line(Line{c.line, false}, methods)), c.outcome) << c.line.substr(0, 80);
  }
}

// Feeds bytes through a pipe from another thread, so the reader meets real short reads.
std::vector<Line> read_lines(const std::string& input) {
  int fds[2];
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one to
  // return.
  EXPECT_EQ(::pipe(fds), 0);
  // Writing 3 MB from the reading thread would block for good once the pipe was full. The feeder
  // closes its end when done, which is what lets the reader see the end of the input.
  std::thread feeder([&, fd = fds[1]] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // A write may take fewer bytes than it was offered, so the rest moves on by the count
      // returned and not by 70,000.
      ssize_t written = ::write(fd, rest.data(), std::min<std::size_t>(rest.size(), 70000));
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
  });
  protocol::LineReader reader(fds[0]);
  std::vector<Line> lines;
  while (auto line = reader.next()) lines.push_back(std::move(*line));
  // The read end stays open until the feeder has finished; closing it earlier could turn a late
  // write into SIGPIPE.
  feeder.join();
  ::close(fds[0]);
  return lines;
}

TEST(ProtocolLines, SplitsAtLineFeedsAndDropsOversizedLinesWithoutKeepingThem) {
  std::string huge(3'000'000, 'x');
  // Five lines come out: "one\r", an empty one, the huge one, the one of 65,537 bytes, and "last",
  // which needs no line feed after it. The carriage return is kept here and left to the check.
  auto lines = read_lines("one\r\n\n" + huge + "\n" + std::string(65537, 'y') + "\nlast");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].bytes, "one\r");
  EXPECT_EQ(lines[1].bytes, "");
  EXPECT_TRUE(lines[2].oversized);
  EXPECT_TRUE(lines[2].bytes.empty());
  // Twice the kept size leaves room for a buffer that grows by doubling: 131,076 bytes at most,
  // far below the 3,000,000 that came in.
  EXPECT_LE(lines[2].bytes.capacity(), 65538u * 2);
  EXPECT_FALSE(lines[3].oversized);  // 65,537 bytes are kept; the check refuses them
  EXPECT_EQ(lines[3].bytes.size(), 65537u);
  EXPECT_EQ(lines[4].bytes, "last");
  // No input gives no line at all, not one empty line.
  EXPECT_TRUE(read_lines("").empty());
}

TEST(ProtocolArgs, CommandLine) {
  using V = std::vector<std::string_view>;
  const std::string usage(args::kUsage);
  const std::string relative_events = "zemly-index: the --events path must be absolute, not \"e\"\n" + usage;
  struct Case {
    V arguments;
    std::optional<std::string> refusal;  // nothing: accepted
  };
  // The options may come in either order, but each must be there once and nothing else may follow.
  // A misspelt option is found before a relative path, so "--event" with "e" gives only the usage
  // text. A trailing slash is refused too, since the path then no longer ends in the file name.
  const Case cases[] = {
      {{"--events", "/e", "--index", "/i/meetings.sqlite"}, std::nullopt},
      {{"--index", "/i/meetings.sqlite", "--events", "/e"}, std::nullopt},
      {{"--events", "/e", "--index", "/i/meetings.sqlite", "x"}, usage},
      {{"--events", "/e", "--index"}, usage},
      {{"--events", "/e", "--events", "/i/meetings.sqlite"}, usage},
      {{"--events", "e", "--index", "/i/meetings.sqlite"}, relative_events},
      {{"--index", "/i/meetings.sqlite", "--events", "e"}, relative_events},
      {{"--events", "/e", "--index", "i/meetings.sqlite"},
       "zemly-index: the --index path must be absolute, not \"i/meetings.sqlite\"\n" + usage},
      {{"--events", "/e", "--index", "/i/other.sqlite"},
       "zemly-index: the --index path must be a file named meetings.sqlite, not \"/i/other.sqlite\"\n" + usage},
      {{"--events", "/e", "--index", "/i/meetings.sqlite/"},
       "zemly-index: the --index path must be a file named meetings.sqlite, not \"/i/meetings.sqlite/\"\n" + usage},
      {{"--event", "/e", "--index", "/i/meetings.sqlite"}, usage},
      {{"--event", "e", "--index", "/i/meetings.sqlite"}, usage},
  };
  for (const Case& c : cases) {
    auto parsed = args::parse(c.arguments);
    // Both sides are optionals, so a command line wrongly accepted fails the row just as a wrong
    // message does.
    EXPECT_EQ(parsed.ok() ? std::nullopt : std::optional(parsed.error()), c.refusal)
        << c.arguments[0] << " " << c.arguments.size();
  }
  // Given in the reverse order, the values must still follow their option names and not their
  // positions.
  auto parsed = args::parse(V{"--index", "/i/meetings.sqlite", "--events", "/e"});
  EXPECT_EQ(parsed->events, "/e");
  EXPECT_EQ(parsed->index, "/i/meetings.sqlite");
}

// The query thread with a method that meets a damaged database, and a pipe that collects answers.
class QueryThread : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // file. The thread works on the members by reference, which is why it has to be joined in
  // TearDown, before they are gone.
  zemly::testing::TempDir dir;
  int fds[2] = {-1, -1};
  std::unique_ptr<state::Shared> shared;
  protocol::Jobs jobs;
  protocol::Queries queries;
  method::Table methods;
  std::thread thread;
  std::unique_ptr<store::Store> st;

  void SetUp() override {
    ASSERT_EQ(::pipe(fds), 0);
    auto opened = store::Store::open(dir / "meetings.sqlite");
    ASSERT_TRUE(opened.ok());
    st = std::make_unique<store::Store>(std::move(opened->first));
    shared = std::make_unique<state::Shared>(dir / "meetings.sqlite", store::Opened::created, fds[1]);
    methods = protocol::query_methods(*shared);
    // The params choose the outcome: "damaged" gives the SQLite error that counts as damage,
    // "broken" an I/O error that is merely reported, "bad" a refusal by the method itself, and
    // anything else succeeds. The entry must be replaced before start(), as the thread reads this
    // table without a lock.
    methods["list_meetings"] = method::needs_database([](store::Reader&, const json& params) -> method::Result {
      if (params.contains("damaged")) return common::err(method::Error(sql::Error{SQLITE_CORRUPT, "x"}));
      if (params.contains("broken")) return common::err(method::Error(sql::Error{SQLITE_IOERR, "x"}));
      if (params.contains("bad")) return common::err(method::Error(ErrorKind::invalid_params));
      return json{{"ok", true}};
    });
  }

  void start(bool with_reader, protocol::ReadAhead read_ahead = nullptr) {
    std::optional<store::Reader> reader;
    if (with_reader) reader = std::move(*st->reader());
    // What a non-mutable lambda captures is const inside it, so the reader sits behind a
    // shared_ptr from which the thread can move it out, once.
    thread = std::thread([this, reader = std::make_shared<std::optional<store::Reader>>(std::move(reader)),
                          read_ahead = std::move(read_ahead)] {
      protocol::query_thread(*shared, std::move(*reader), queries, jobs, methods, read_ahead);
    });
  }

  void TearDown() override {
    queries.close();
    // TearDown also runs when an assertion in SetUp failed, and then no thread was started.
    // Joining comes before the closes, so no answer is written to a closed descriptor.
    if (thread.joinable()) thread.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }

  void ask(int id, const std::string& method, json params = json::object()) {
    // Goes straight into the queue and past dispatch, so the phase in Shared neither refuses nor
    // reroutes the request.
    queries.send(protocol::Query{protocol::Query::Request{id, method, std::move(params)}});
  }

  // Takes one byte at a time, so nothing of the next answer is read and lost. It blocks until a
  // whole line has come.
  json next_answer() {
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    return json::parse(line);
  }
};

TEST_F(QueryThread, AnswersInOrderAndMapsMethodErrors) {
  start(true);
  ask(1, "list_meetings");
  ask(2, "list_meetings", {{"bad", true}});
  ask(3, "list_meetings", {{"broken", true}});
  ask(4, "status");
  EXPECT_EQ(next_answer()["result"], (json{{"ok", true}}));
  // -32602 is the method's own refusal of its params; -32603 below is an SQL error that is not
  // damage and so starts no repair.
  EXPECT_EQ(next_answer()["error"]["code"], -32602);
  EXPECT_EQ(next_answer()["error"]["code"], -32603);
  json status = next_answer();
  EXPECT_EQ(status["id"], 4);
  EXPECT_EQ(status["result"]["opened"], "created");
}

TEST_F(QueryThread, FirstDamageAsksForARepairAndTheSecondGivesUp) {
  start(true);
  ask(1, "list_meetings", {{"damaged", true}});
  json first = next_answer();
  EXPECT_EQ(first["error"]["code"], -32005);
  EXPECT_TRUE(shared->lock()->repair_tried);
  // The test takes the writer's place here: it receives the repair job and later sends the new
  // connection itself.
  auto job = jobs.receive();
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(std::holds_alternative<protocol::Job::Repair>(job->value));

  // Without a connection, requests wait; the new connection (to the re-created files) lets them
  // through.
  ask(2, "status");
  // The generation moves on before the connection that bears the same number is installed. Damage
  // met through that connection then counts as new, and not as a late report about the old files.
  shared->lock()->generation = 1;
  queries.send(protocol::Query{protocol::Query::Install{std::move(*st->reader()), 1}});
  EXPECT_EQ(next_answer()["id"], 2);

  ask(3, "list_meetings", {{"damaged", true}});
  EXPECT_EQ(next_answer()["error"]["code"], -32005);
  EXPECT_EQ(shared->lock()->state, state::Phase::unavailable);
  // These params would succeed on a working index; the refusal comes from the phase alone.
  ask(4, "list_meetings");
  EXPECT_EQ(next_answer()["error"]["code"], -32005);
}

// The writer met the damage first and repairs it: the query thread meeting the same damage
// neither asks for a second repair nor gives the index up.
TEST_F(QueryThread, DamageTheWriterMetFirstIsRepairedOnce) {
  // The direct call stands for the writer reporting damage on generation 0, the files the query
  // thread is also connected to.
  ASSERT_EQ(shared->damage(0), state::Damage::repair);
  start(true);
  ask(1, "list_meetings", {{"damaged", true}});
  EXPECT_EQ(next_answer()["error"]["code"], -32005);
  EXPECT_NE(shared->lock()->state, state::Phase::unavailable);
  // A closed queue still hands out what it holds, so receiving nothing proves that no second
  // repair was queued, and the call cannot wait for one.
  jobs.close();
  EXPECT_FALSE(jobs.receive().has_value());
}

// The argument is the generation of the connection that met the damage. Generation 0 is old news
// once the files are at 1, and changes no phase; generation 1 is fresh damage after the one repair
// was used up.
TEST(ProtocolShared, OneDamageEventIsOneRepair) {
  state::Shared shared("/nowhere/meetings.sqlite", store::Opened::kept, -1);
  EXPECT_EQ(shared.damage(0), state::Damage::repair);     // first met, by either thread
  EXPECT_EQ(shared.damage(0), state::Damage::repairing);  // the same damage, met by the other
  shared.lock()->generation = 1;                          // the files are re-created
  EXPECT_EQ(shared.damage(0), state::Damage::repairing);  // a connection to the old files
  EXPECT_EQ(shared.lock()->state, state::Phase::idle);
  EXPECT_EQ(shared.damage(1), state::Damage::give_up);    // new damage after the one repair
  EXPECT_EQ(shared.lock()->state, state::Phase::unavailable);
}

TEST_F(QueryThread, WithoutAConnectionStatusStillAnswersWhenUnavailable) {
  // Set before the thread starts: with no connection and a repair still possible, requests would
  // wait instead of being answered.
  shared->lock()->state = state::Phase::unavailable;
  start(false);
  ask(1, "status");
  ask(2, "list_meetings");
  json status = next_answer();
  EXPECT_EQ(status["result"]["meetings"], 0);
  EXPECT_EQ(status["result"]["passages"], 0);
  EXPECT_EQ(status["result"]["state"], "unavailable");
  EXPECT_EQ(next_answer()["error"]["code"], -32005);
}

TEST_F(QueryThread, ReleaseClosesTheConnectionBeforeItIsAcknowledged) {
  start(true);
  std::promise<void> done;
  auto released = done.get_future();
  queries.send(protocol::Query{protocol::Query::Release{std::move(done)}});
  released.wait();
  // If the promise were fulfilled before the connection was closed, this could run too early and
  // be refused.
  EXPECT_TRUE(st->remake().ok());  // refused while any reader is open
}

// The count once it has reached `wanted`, or as it is after 10 s.
int read_ahead_count_when(int wanted, const std::atomic<int>& count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count < wanted && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // May be more than wanted, so callers that compare for equality also notice a read-ahead too
  // many.
  return count;
}

// The next answer line written to the pipe; null when none comes within 10 s.
json answer_within(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (char c = 0; c != '\n';) {
    // Worked out anew for each byte, so the 10 s cover the whole line and not each byte of it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1 || ::read(fd, &c, 1) != 1) {
      // Indexing the returned null with "id" gives null again, so a caller's comparison fails
      // instead of the test hanging.
      return nullptr;
    }
    if (c != '\n') line.push_back(c);
  }
  return json::parse(line);
}

// The search thread reads ahead as it starts and again when the writer asks, but never ahead of a
// request: one that comes while it reads makes it give way, and it reads again after the answer.
TEST_F(QueryThread, ARequestNeverWaitsForTheReadAhead) {
  std::atomic<int> read_aheads = 0;
  std::atomic<int> given_way = 0;
  std::promise<void> reading;
  start(true, [&](store::Reader&, const protocol::GiveWay& give_way) {
    // Later read-aheads leave here, since setting the promise a second time would throw. True
    // means the reading is complete; false means it gave way and has to be done again.
    if (++read_aheads > 1) return true;
    // The first one reads until a request comes (or, without one, for 30 s at most).
    reading.set_value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!give_way() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (!give_way()) return true;
    ++given_way;
    return false;
  });
  // The request is sent only once the reading is under way, so it is sure to interrupt it.
  reading.get_future().wait();
  ask(1, "list_meetings");
  EXPECT_EQ(answer_within(fds[0])["id"], 1);
  EXPECT_EQ(given_way, 1);
  EXPECT_EQ(read_ahead_count_when(2, read_aheads), 2) << "not read again after the answer";

  // Asked again by the writer: the request queued before the ask is answered first.
  ask(2, "list_meetings");
  queries.send(protocol::Query{protocol::Query::ReadAhead{}});
  EXPECT_EQ(answer_within(fds[0])["id"], 2);
  EXPECT_EQ(read_ahead_count_when(3, read_aheads), 3);
}

// Every commit of the writer makes the search thread's connection drop what it has read: the
// writer asks for the read-ahead after the commits it makes at start, not before them.
TEST(Writer, AsksForTheReadAheadAfterItsCommitsAtStart) {
  zemly::testing::TempDir dir;
  auto opened = store::Store::open(dir / "meetings.sqlite");
  ASSERT_TRUE(opened.ok());
  store::Store& st = opened->first;
  state::Shared shared(dir / "meetings.sqlite", store::Opened::created, -1);
  auto watcher = st.reader();  // sees every commit of another connection in its data_version
  ASSERT_TRUE(watcher.ok());
  const auto data_version = [&]() -> std::int64_t {
    // The value changes when another connection commits, and can only be compared within one
    // connection. That is why every reading goes through the watcher, including those made on the
    // search thread.
    auto stmt = watcher->db().prepare("PRAGMA data_version");
    if (!stmt) return -1;
    auto row = stmt->step();
    return row && *row ? stmt->int64(0) : -1;
  };
  const std::int64_t before = data_version();

  protocol::Jobs jobs;
  protocol::QueryQueues queries;
  std::vector<std::int64_t> read_ahead_at;  // the data_version at each read-ahead
  auto searches = std::make_shared<std::optional<store::Reader>>(std::move(*st.reader()));
  std::thread search_thread([&] {
    protocol::query_thread(shared, std::move(*searches), queries.searches, jobs, protocol::query_methods(shared),
                           [&](store::Reader&, const protocol::GiveWay&) {
                             read_ahead_at.push_back(data_version());
                             return true;
                           });
  });
  jobs.close();  // the writer does what it does at start, then ends
  writer::run(st, dir / "events", shared, jobs, queries);
  // Closed only after the writer has returned, so its ask is in the queue by then.
  queries.close();
  search_thread.join();

  // The join above also makes the plain vector and the watcher free for this thread to use again.
  const std::int64_t after = data_version();
  EXPECT_NE(after, before) << "the writer made no commit at start";
  // As the thread starts, unless the writer's ask came first, then when the writer asks.
  ASSERT_FALSE(read_ahead_at.empty());
  EXPECT_LE(read_ahead_at.size(), 2u);
  // An ask sent before the writer's last commit could leave an older version here.
  EXPECT_EQ(read_ahead_at.back(), after);
}

// A search that takes its time must not hold `status` back: the application gives status 5 s.
TEST(QueryThreads, StatusIsAnsweredWhileASearchRuns) {
  zemly::testing::TempDir dir;
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  auto opened = store::Store::open(dir / "meetings.sqlite");
  ASSERT_TRUE(opened.ok());
  state::Shared shared(dir / "meetings.sqlite", store::Opened::created, fds[1]);
  std::promise<void> searching;
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  method::Table methods = protocol::query_methods(shared);
  methods["search"] = method::needs_database([&](store::Reader&, const json&) -> method::Result {
    searching.set_value();
    finished.wait();
    return json{{"searched", true}};
  });
  protocol::Jobs jobs;
  protocol::QueryQueues queries;
  std::vector<std::thread> threads;
  // Each queue has its own thread and its own connection. The pointer is captured by value because
  // the loop variable ends with each round while the threads go on.
  for (protocol::Queries* queue : {&queries.searches, &queries.status}) {
    auto reader = std::make_shared<std::optional<store::Reader>>(std::move(*opened->first.reader()));
    threads.emplace_back([&, queue, reader] { protocol::query_thread(shared, std::move(*reader), *queue, jobs, methods); });
  }

  protocol::dispatch(protocol::Request{1, "search", json::object()}, shared, jobs, queries);
  // Without this wait, status could come first merely because the search had not begun.
  searching.get_future().wait();
  protocol::dispatch(protocol::Request{2, "status", json::object()}, shared, jobs, queries);
  const json first = answer_within(fds[0]);
  // Comes before the checks and whatever the first answer was, because the search thread cannot be
  // joined until its handler returns.
  finish.set_value();
  EXPECT_EQ(first["id"], 2) << "status waited for the search";
  EXPECT_EQ(first["result"]["state"], "idle");
  const json second = first["id"] == 2 ? answer_within(fds[0]) : first;
  EXPECT_EQ(second["result"], (json{{"searched", true}}));

  queries.close();
  for (std::thread& thread : threads) thread.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ProtocolShared, WritesKeysInByteOrderAndErrorsWithDataOnlyWhenGiven) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  state::Shared shared("/nowhere/meetings.sqlite", std::nullopt, fds[1]);
  // Keys are sorted on output, so "total" before "done" in the notice below comes out the other
  // way round. Without data the "data" key is left out, while a null id is written as null.
  shared.fail("x", ErrorKind::events_unreadable, json{{"reason", "missing"}});
  shared.fail(nullptr, ErrorKind::request_too_large);
  shared.notice("progress", {{"total", 5}, {"done", 1}});
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // Ends because the only write end was closed above, so read returns 0 once the pipe is empty.
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  EXPECT_EQ(out,
            "{\"error\":{\"code\":-32002,\"data\":{\"reason\":\"missing\"},\"message\":\"events_unreadable\"},"
            "\"id\":\"x\",\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32001,\"message\":\"request_too_large\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"jsonrpc\":\"2.0\",\"method\":\"progress\",\"params\":{\"done\":1,\"total\":5}}\n");
  EXPECT_EQ(shared.lock()->state, state::Phase::unavailable);
}

// Reads what was written to the pipe so far.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  // Needs a non-blocking descriptor: the write end is still open, so an empty pipe ends the loop
  // with -1, where a blocking read would wait for ever.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

TEST(ProtocolDispatch, WriterJobsDependOnTheState) {
  struct Case {
    state::Phase before;
    bool writer_gone;
    std::string method;
    state::Phase after;
    std::string answer;  // the error name written, or "" when the job was queued
  };
  using state::Phase;
  const Case cases[] = {
      {Phase::idle, false, "scan", Phase::scanning, ""},
      {Phase::idle, false, "rebuild", Phase::rebuilding, ""},
      {Phase::scanning, false, "rebuild", Phase::scanning, "busy"},
      {Phase::rebuilding, false, "scan", Phase::rebuilding, "busy"},
      {Phase::unavailable, false, "scan", Phase::unavailable, "unavailable"},
      {Phase::idle, true, "scan", Phase::unavailable, "unavailable"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    state::Shared shared("/nowhere/meetings.sqlite", store::Opened::kept, fds[1]);
    shared.lock()->state = c.before;
    // Stands for what an earlier job left behind; a newly accepted job must clear it.
    shared.lock()->progress = std::pair(1, 2);
    protocol::Jobs jobs;
    protocol::QueryQueues queries;
    // A closed job queue is how a writer that has ended looks to dispatch, which must then move
    // from idle to unavailable.
    if (c.writer_gone) jobs.close();
    protocol::dispatch(protocol::Request{5, c.method, json::object()}, shared, jobs, queries);
    std::string written = drain(fds[0]);
    EXPECT_EQ(shared.lock()->state, c.after) << c.method;
    if (c.answer.empty()) {
      EXPECT_EQ(written, "");
      EXPECT_TRUE(shared.lock()->events_read);
      EXPECT_FALSE(shared.lock()->progress.has_value());
      // Closing first keeps receive from waiting if nothing was queued; a job already in the queue
      // is still handed out.
      jobs.close();
      EXPECT_TRUE(jobs.receive().has_value());
    } else {
      EXPECT_EQ(json::parse(written)["error"]["message"], c.answer);
      EXPECT_EQ(json::parse(written)["id"], 5);
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// The whole text must be a number, with at most one sign and no blanks. 9223372036854775807 is the
// largest value that fits, and one more is refused, not wrapped.
TEST(ProtocolInt, ParsesSignedDecimalsOnly) {
  EXPECT_EQ(state::parse_int64("+12"), 12);
  EXPECT_EQ(state::parse_int64("-12"), -12);
  EXPECT_EQ(state::parse_int64("9223372036854775807"), INT64_MAX);
  for (std::string bad : {"", "+", "-", "+-1", "1x", " 1", "9223372036854775808"}) {
    EXPECT_FALSE(state::parse_int64(bad).has_value()) << bad;
  }
}

}  // namespace
