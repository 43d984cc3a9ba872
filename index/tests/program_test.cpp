// The zemly-index program end to end, over its real pipes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "index/store.h"
#include "index/tests/program.h"
#include "index/tests/files.h"
#include "index/tests/unprivileged.h"
#include "testing/support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::Program;
using zemly::testing::TempDir;
using testing_support::write_file;

std::string request(const json& id, const std::string& method) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}.dump();
}

class IndexProgram : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path events = dir / "events";
  std::filesystem::path index = dir / "index" / "meetings.sqlite";

  void SetUp() override { std::filesystem::create_directories(events); }

  std::unique_ptr<Program> start(std::vector<std::string> env = {}) {
    return std::make_unique<Program>(std::vector<std::string>{"--events", events.string(), "--index", index.string()},
                                     std::move(env));
  }

  // The whole-file check of a program started with these variables waits until `gate` exists.
  std::filesystem::path gate = dir / "check-gate";
  std::vector<std::string> held_check() const { return {"ZEMLY_TEST_INDEX_CHECK_GATE=" + gate.string()}; }

  void add_meetings(int count, int from = 0) {
    for (int i = from; i < from + count; ++i) {
      std::string name = "meeting-" + std::to_string(i) + "_2025-03-04_091500";
      write_file(events / name / "meeting.json", R"({"name":"Meeting )" + std::to_string(i) + R"("})");
      write_file(events / name / "transcript.txt", "[10:00:00] YOU: hello " + std::to_string(i) + "\n");
    }
  }

  static json next(Program& program) {
    auto line = program.line();
    EXPECT_TRUE(line.has_value()) << "no line from the program";
    return line ? json::parse(*line) : json();
  }

  // Runs a scan and returns the lines it produced, the answer last.
  static std::vector<json> scan(Program& program, const json& id) {
    program.send(request(id, "scan"));
    std::vector<json> lines;
    for (;;) {
      lines.push_back(next(program));
      if (lines.back().is_null() || lines.back().contains("id")) return lines;
    }
  }

  // One meeting indexed by an earlier run of the program, which was cut off: the next start checks
  // the whole file.
  void index_one_meeting() {
    add_meetings(1);
    auto program = start();
    scan(*program, 1);
    ::kill(program->pid(), SIGKILL);
    program->wait();
  }

  // One integer read from the index by a connection of the test's own.
  std::int64_t read_int(const std::string& sql) {
    if (!std::filesystem::exists(index)) return -1;
    auto db = sql::Db::open(index, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db.ok());
    if (!db) return -1;
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    return row && *row ? stmt->int64(0) : -1;
  }

  static json status(Program& program) {
    program.send(request("s", "status"));
    return next(program)["result"];
  }

  // The answer of a search for `q`.
  static json search(Program& program, const std::string& q) {
    program.send(json{{"jsonrpc", "2.0"}, {"id", "q"}, {"method", "search"}, {"params", {{"q", q}}}}.dump());
    return next(program);
  }

  // Indexes the folders in a run of the program of its own, then changes the file behind its back
  // with `sql`, the way an earlier version would have left it.
  void scan_and_alter(const std::string& sql) {
    auto program = start();
    scan(*program, 1);
    program->close_input();
    program->wait();
    auto db = sql::Db::open(index, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec(sql).ok()) << sql;
  }

  // A scan's counts and what status then lists as left out.
  static std::pair<json, json> scan_and_failures(Program& program, const json& id) {
    json answer = scan(program, id).back()["result"];
    return {answer, status(program)["last_scan"]["failures"]};
  }
};

// UTF-16 text without a byte-order mark, its letters written low byte first.
std::string utf16_le(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST_F(IndexProgram, RefusedCommandLinesPrintTheUsageAndExitWithTwo) {
  const std::string index_arg = index.string();
  const std::string usage = "zemly-index: usage: zemly-index --events <folder> --index <folder>/meetings.sqlite\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{}, usage},
      {{"--help"}, usage},
      {{"--events", events.string(), "--index"}, usage},
      {{"--events", events.string(), "--index", index_arg, "--index", index_arg}, usage},
      {{"--events", "relative", "--index", index_arg},
       "zemly-index: the --events path must be absolute, not \"relative\"\n" + usage},
      {{"--events", events.string(), "--events", index_arg}, usage},
      {{"--events", events.string(), "--index", (dir / "other.sqlite").string()},
       "zemly-index: the --index path must be a file named meetings.sqlite, not \"" + (dir / "other.sqlite").string() +
           "\"\n" + usage},
      {{"--verbose", events.string(), "--index", index_arg}, usage},
  };
  for (const auto& [arguments, errors] : refused) {
    Program program(arguments);
    EXPECT_EQ(program.errors(), errors);
    EXPECT_EQ(program.wait(), 2);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "index"));
}

TEST_F(IndexProgram, StatusIsAnsweredAndTheEndOfInputExitsWithZero) {
  auto program = start();
  program->send(request(1, "status"));
  program->close_input();
  json answer = next(*program);
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["jsonrpc"], "2.0");
  const json& result = answer["result"];
  EXPECT_EQ(result["state"], "idle");
  EXPECT_EQ(result["opened"], "created");
  EXPECT_EQ(result["meetings"], 0);
  EXPECT_EQ(result["last_read_at"], nullptr);
  EXPECT_EQ(result["events_read"], false);
  EXPECT_EQ(result["index_version"], 1);
  EXPECT_EQ(result["version"], "0.1.0");
  EXPECT_EQ(result["sqlite"], "3.53.2");
  EXPECT_EQ(result["settings"], json::parse(R"({"common_floor":2000,"common_share":0.05,"near_max":10,)"
                                            R"("near_min_pieces":2,"near_share":0.5})"));
  EXPECT_GT(result["bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(program->wait(), 0);
  EXPECT_NE(program->errors().find("zemly-index: start opened=created\n"), std::string::npos);
}

TEST_F(IndexProgram, ScanReportsProgressChangesAndThenNothingNew) {
  add_meetings(3);
  auto program = start();
  std::vector<json> first = scan(*program, 1);
  ASSERT_EQ(first.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i], (json{{"jsonrpc", "2.0"}, {"method", "progress"}, {"params", {{"done", i + 1}, {"total", 3}}}}));
  }
  EXPECT_EQ(first[3], (json{{"jsonrpc", "2.0"}, {"method", "changed"}, {"params", {{"meetings", 3}}}}));
  EXPECT_EQ(first[4]["result"]["added"], 3);
  EXPECT_EQ(first[4]["result"].size(), 8u);

  std::vector<json> second = scan(*program, 2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["result"]["unchanged"], 3);
  EXPECT_EQ(second[0]["result"]["seen"], 3);

  // Progress counts what the index holds, the meetings it already had included.
  add_meetings(2, 3);
  std::vector<json> third = scan(*program, 3);
  ASSERT_EQ(third.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(third[i]["params"], (json{{"done", 4 + i}, {"total", 5}}));
  }

  json after = status(*program);
  EXPECT_EQ(after["meetings"], 5);
  EXPECT_EQ(after["events_read"], true);
  EXPECT_EQ(after["last_scan"]["ok"], true);
  EXPECT_EQ(after["last_scan"]["at"], after["last_read_at"]);
  EXPECT_EQ(after["last_scan"]["error"], nullptr);
}

// What the index cannot take is counted as failed, and the status says which and why.
TEST_F(IndexProgram, StatusTellsWhatTheLastScanCouldNotTake) {
  using namespace std::string_literals;
  add_meetings(1);
  const std::string meeting = "meeting-0_2025-03-04_091500";
  write_file(events / meeting / "notes.txt", "\xFF\xFE" "h\0i\0\n\0"s);
  std::filesystem::create_directories(events / "caf\xE9");
  auto program = start();
  for (int id : {1, 2}) {
    std::vector<json> lines = scan(*program, id);
    EXPECT_EQ(lines.back()["result"]["failed"], 2);
    json last = status(*program)["last_scan"];
    EXPECT_EQ(last["failed"], 2);
    EXPECT_EQ(last["failures"], json::parse(R"([{"file":null,"folder":"caf\ufffd","reason":"name_not_utf8"},)"
                                            R"({"file":"notes.txt","folder":")" + meeting +
                                            R"(","reason":"not_utf8"}])"));
  }
}

// A file that cannot be read leaves out only itself: the rest of its meeting is indexed and found
// (a meeting.json is then read as a broken one), the file is counted with its name at every scan,
// and once it can be read it is.
TEST_F(IndexProgram, AnUnreadableFileLeavesOutOnlyItself) {
  if (testing_support::run_unprivileged()) return;
  struct Case {
    std::string file;
    std::string text;
    std::string word;  // found only in that file
  };
  const Case cases[] = {
      {"notes.txt", "[10:00:00] okapinote\n", "okapinote"},
      {"meeting.json", R"({"name":"Okapititle"})", "okapititle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(dir / "index");
    std::filesystem::remove_all(events);
    std::filesystem::create_directories(events);
    add_meetings(1);
    const std::string meeting = "meeting-0_2025-03-04_091500";
    const std::filesystem::path spoilt = events / meeting / c.file;
    write_file(spoilt, c.text);
    std::filesystem::permissions(spoilt, std::filesystem::perms::none);
    auto program = start();
    const json unreadable = {{{"file", c.file}, {"folder", meeting}, {"reason", "unreadable"}}};
    for (int id : {1, 2}) {
      auto [answer, failures] = scan_and_failures(*program, id);
      EXPECT_EQ(answer["failed"], 1);
      EXPECT_EQ(failures, unreadable);
    }
    EXPECT_EQ(search(*program, "hello")["result"]["hit_count"], 1);
    EXPECT_EQ(search(*program, c.word)["result"]["hit_count"], 0);

    std::filesystem::permissions(spoilt, std::filesystem::perms::owner_read);
    auto [answer, failures] = scan_and_failures(*program, 3);
    EXPECT_EQ(answer["changed"], 1);
    EXPECT_EQ(answer["failed"], 0);
    EXPECT_EQ(failures, json::array());
    EXPECT_EQ(search(*program, c.word)["result"]["hit_count"], 1);
  }
}

// UTF-16 without a byte-order mark whose first letters are Chinese is told by the NULs beside its
// Latin letters: left out and counted, never indexed as other characters.
TEST_F(IndexProgram, Utf16WithoutAMarkIsToldAfterNonLatinLetters) {
  add_meetings(1);
  const std::string meeting = "meeting-0_2025-03-04_091500";
  write_file(events / meeting / "notes.txt", utf16_le(u"\u4F1A\u8BAE okapinote\n"));
  auto program = start();
  auto [answer, failures] = scan_and_failures(*program, 1);
  EXPECT_EQ(answer["failed"], 1);
  EXPECT_EQ(failures, (json{{{"file", "notes.txt"}, {"folder", meeting}, {"reason", "not_utf8"}}}));
  EXPECT_EQ(read_int("SELECT count(*) FROM passages WHERE file = 'notes.txt'"), 0);
  EXPECT_EQ(read_int("SELECT count(*) FROM passages WHERE instr(body, char(65533)) > 0"), 0);
}

// An index written by the version before knows nothing of the files it could not take, and held
// UTF-16 text without a mark as other characters: kept, every meeting in it is read again by the
// first scan, which tells those files; the scans after it read only what changed.
TEST_F(IndexProgram, AnIndexOfTheVersionBeforeIsReadAgainOnce) {
  add_meetings(2);
  const std::string meeting = "meeting-0_2025-03-04_091500";
  write_file(events / meeting / "notes.txt", utf16_le(u"\u4F1A\u8BAE okapinote\n"));
  // As the version before left it: the same rows without its record of what was left out.
  scan_and_alter("DROP TABLE left_out; PRAGMA user_version = 2");
  auto program = start();
  EXPECT_EQ(status(*program)["opened"], "upgraded");
  EXPECT_EQ(status(*program)["meetings"], 2);
  const json wide = {{{"file", "notes.txt"}, {"folder", meeting}, {"reason", "not_utf8"}}};
  auto [first, told] = scan_and_failures(*program, 1);
  EXPECT_EQ(first["changed"], 2);
  EXPECT_EQ(first["unchanged"], 0);
  EXPECT_EQ(first["failed"], 1);
  EXPECT_EQ(told, wide);
  auto [second, told_again] = scan_and_failures(*program, 2);
  EXPECT_EQ(second["unchanged"], 2);
  EXPECT_EQ(second["failed"], 1);
  EXPECT_EQ(told_again, wide);
  program->close_input();
  program->wait();
  EXPECT_EQ(read_int("PRAGMA user_version"), store::kUserVersion);
  EXPECT_EQ(status(*start())["opened"], "kept");
}

// An index on a full disk says so: the scan's error, and the last scan in `status`, is
// "disk_full" (the client words it), not "internal". The disk is a small file system of the test's
// own, mounted in a mount namespace that only the program sees.
TEST_F(IndexProgram, AFullDiskIsSaidAsSuch) {
  const std::filesystem::path unshare = std::filesystem::exists("/usr/bin/unshare") ? "/usr/bin/unshare" : "/bin/unshare";
  if (std::system((unshare.string() + " -rm true 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no mount namespace to make a small disk in";
  }
  const std::filesystem::path small = dir / "small";
  std::filesystem::create_directories(small);
  // Meetings of many distinct words, more than the disk takes.
  std::string text;
  for (int line = 0; line < 2000; ++line) {
    text += "[10:00:00] YOU: word" + std::to_string(line * 7919) + " other" + std::to_string(line * 104729) + "\n";
  }
  for (int i = 0; i < 30; ++i) {
    const std::string name = "meeting-" + std::to_string(i) + "_2025-03-04_091500";
    write_file(events / name / "meeting.json", R"({"name":"Meeting"})");
    write_file(events / name / "transcript.txt", "[10:00:00] YOU: meeting " + std::to_string(i) + "\n" + text);
  }
  Program program({"--events", events.string(), "--index", (small / "meetings.sqlite").string()}, {},
                  {unshare.string(), "-rm", "sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$0\" && exec \"$@\"", small.string()});
  const std::vector<json> lines = scan(program, 1);
  ASSERT_FALSE(lines.back().is_null());
  EXPECT_EQ(lines.back()["error"], (json{{"code", -32012}, {"message", "disk_full"}})) << lines.back();
  EXPECT_EQ(status(program)["last_scan"]["error"], "disk_full");
  program.close_input();
  EXPECT_EQ(program.wait(), 0);
}

// Chinese and Japanese are written without spaces between words: a word is found wherever it
// stands in a clause, its snippet marks the word itself, and a word that is not in the text is not
// found by its characters standing apart. Other languages find what they found before. An index
// written before this is made anew at the next start and filled by the next scan.
TEST_F(IndexProgram, WordsInsideChineseAndJapaneseSentencesAreFound) {
  const std::string talk = "talk_2025-03-04_091500";
  const std::string notes = "notes_2025-03-05_091500";
  write_file(events / talk / "meeting.json", R"({"name":"Planning"})");
  write_file(events / talk / "transcript.txt",
             "[10:00:00] YOU: 我们下周讨论预算和招聘计划\n\n[10:05:00] THEM: 好的，预算需要财务部确认\n\n"
             "[10:10:00] YOU: 来週の会議で予算を確認します budget\n");
  write_file(events / notes / "meeting.json", R"({"name":"Notes"})");
  write_file(events / notes / "notes.txt", "第二次会议的笔记\n");

  // Made as the version before made it: the same file, marked with the old version.
  scan_and_alter("PRAGMA user_version = 1");
  auto program = start();
  EXPECT_EQ(status(*program)["opened"], "wrong_version");
  EXPECT_EQ(scan(*program, 1).back()["result"]["added"], 2);

  struct Case {
    const char* q;
    std::vector<std::string> meetings;  // by name
    const char* marked;                 // what the snippet of the first passage found marks
  };
  const Case cases[] = {
      {"招聘", {talk}, "招聘"},
      {"财务部", {talk}, "财务部"},
      {"预算", {talk}, "预算"},
      {"笔记", {notes}, "笔记"},
      {"会", {notes, talk}, "会"},  // "notes_…" sorts before "talk_…"
      {"予算", {talk}, "予算"},
      {"会議", {talk}, "会議"},
      {"budget", {talk}, "budget"},
      {"财务确认", {}, ""},
      {"计划预算", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    program->send(json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "search"}, {"params", {{"q", c.q}}}}.dump());
    const json answer = next(*program)["result"];
    std::vector<std::string> found;
    for (const json& hit : answer["hits"]) found.push_back(hit["meeting"]["id"]);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.meetings) << answer;
    if (!c.meetings.empty() && !found.empty()) {
      const std::string snippet = answer["hits"][0]["passages"][0]["snippet"];
      EXPECT_NE(snippet.find("\x02" + std::string(c.marked) + "\x03"), std::string::npos) << snippet;
    }
  }
  program->close_input();
  program->wait();
}

TEST_F(IndexProgram, RebuildAnswersStartedAtOnceAndReportsOnlyInTheLog) {
  add_meetings(2);
  auto program = start();
  program->send(request(1, "rebuild"));
  EXPECT_EQ(next(*program), (json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"started", true}}}}));
  EXPECT_EQ(next(*program)["params"], (json{{"done", 1}, {"total", 2}}));
  EXPECT_EQ(next(*program)["params"], (json{{"done", 2}, {"total", 2}}));
  EXPECT_EQ(next(*program)["params"], (json{{"meetings", 2}}));

  std::filesystem::remove_all(events);
  std::filesystem::create_directories(events);
  program->send(request(2, "rebuild"));
  EXPECT_EQ(next(*program)["result"], (json{{"started", true}}));
  EXPECT_EQ(next(*program)["params"], (json{{"done", 0}, {"total", 0}}));
  EXPECT_EQ(next(*program), (json{{"jsonrpc", "2.0"}, {"method", "changed"}, {"params", {{"meetings", 0}}}}));
  program->close_input();
  EXPECT_EQ(program->wait(), 0);
  EXPECT_NE(program->errors().find("zemly-index: rebuild ok seen=0 added=0 changed=0 removed=0 failed=0 ms="),
            std::string::npos);
}

TEST_F(IndexProgram, MissingEventsFolderIsReportedWithItsReason) {
  add_meetings(1);
  auto program = start();
  scan(*program, 0);
  std::filesystem::remove_all(events);
  program->send(request(1, "rebuild"));
  EXPECT_EQ(next(*program), (json{{"error", {{"code", -32002}, {"data", {{"reason", "missing"}}}, {"message", "events_unreadable"}}},
                                  {"id", 1},
                                  {"jsonrpc", "2.0"}}));
  json after = status(*program);
  EXPECT_EQ(after["meetings"], 1);
  EXPECT_EQ(after["state"], "idle");
  EXPECT_EQ(after["last_scan"]["ok"], false);
  EXPECT_EQ(after["last_scan"]["reason"], "missing");
  EXPECT_EQ(after["last_scan"]["seen"], 0);
}

TEST_F(IndexProgram, SecondScanWhileOneRunsIsBusy) {
  add_meetings(300);
  auto program = start();
  program->send(request(1, "scan"));
  program->send(request(2, "scan"));
  bool busy = false;
  for (;;) {
    json line = next(*program);
    ASSERT_FALSE(line.is_null());
    if (line["id"] == 2) {
      EXPECT_EQ(line["error"]["code"], -32004);
      busy = true;
    }
    if (line["id"] == 1) {
      EXPECT_EQ(line["result"]["added"], 300);
      break;
    }
  }
  EXPECT_TRUE(busy);
}

TEST_F(IndexProgram, ProtocolErrorsOnTheWire) {
  auto program = start();
  program->send(std::string(1'000'000, 'x'));
  EXPECT_EQ(next(*program), (json{{"error", {{"code", -32001}, {"message", "request_too_large"}}}, {"id", nullptr},
                                  {"jsonrpc", "2.0"}}));
  program->send(R"({"jsonrpc":"2.0","method":"status"})");
  program->send("{}");
  program->send("   ");
  program->send("{not json");
  EXPECT_EQ(next(*program)["error"]["code"], -32700);
  program->send(R"({"jsonrpc":"2.0","id":7,"method":"status","params":[1]})");
  EXPECT_EQ(next(*program), (json{{"error", {{"code", -32602}, {"message", "invalid_params"}}}, {"id", 7},
                                  {"jsonrpc", "2.0"}}));
  program->send(R"({"jsonrpc":"2.0","id":{"x":1},"method":"status"})");
  EXPECT_EQ(next(*program)["id"], nullptr);
  program->close_input();
  EXPECT_EQ(program->wait(), 0);
  std::string log = program->errors();
  EXPECT_NE(log.find("zemly-index: error request_too_large\n"), std::string::npos);
  EXPECT_NE(log.find("zemly-index: error parse_error\n"), std::string::npos);
}

// Requests pasted at once and the input ended right after (a user's Ctrl+D, a script's pipe): each
// one is answered before the program ends, the scan that runs at the end included, and the end is
// a clean one.
// A scan under way when the input ends stops at its next folder, so that the program ends at once
// and records a clean end (the application waits only a moment for it before killing it): what it
// wrote stays, and the next scan goes on from there.
TEST_F(IndexProgram, EveryRequestReadBeforeTheInputEndsIsAnsweredAndAScanStopsAtItsNextFolder) {
  add_meetings(300);
  auto program = start();
  program->send(request(1, "scan") + "\n" +
                json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "search"}, {"params", {{"q", "hello"}}}}.dump());
  program->close_input();
  std::map<int, json> answers;
  while (auto line = program->line()) {
    const json value = json::parse(*line);
    if (value.contains("id")) answers.emplace(value["id"].get<int>(), value);
  }
  EXPECT_EQ(program->wait(), 0);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]["error"]["message"], "unavailable") << answers[1];
  EXPECT_TRUE(answers[2].contains("result")) << answers[2];
  EXPECT_LT(read_int("SELECT count(*) FROM meetings"), 300);
  EXPECT_EQ(read_int("SELECT count(*) FROM meta WHERE key = 'running'"), 0);
  EXPECT_NE(program->errors().find("zemly-index: scan stopped\n"), std::string::npos);

  auto again = start();
  const std::vector<json> lines = scan(*again, 3);
  EXPECT_EQ(lines.back()["result"]["added"].get<int>() + lines.back()["result"]["unchanged"].get<int>(), 300)
      << lines.back();
  again->close_input();
  EXPECT_EQ(again->wait(), 0);
}

// Breaks the full-text index's structure record behind the program's back; its next write to the
// full-text table meets the damage.
void damage_full_text(const std::filesystem::path& index) {
  auto db = sql::Db::open(index, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("UPDATE passages_word_data SET block = x'0000000005ff' WHERE id = 10").ok());
}

TEST_F(IndexProgram, DamagedDatabaseIsRecreatedOnceThenTheIndexIsUnavailable) {
  add_meetings(2);
  auto program = start();
  scan(*program, 1);
  damage_full_text(index);
  add_meetings(1, 2);
  std::vector<json> damaged = scan(*program, 2);
  EXPECT_EQ(damaged.back()["error"]["code"], -32005);
  json repaired = status(*program);
  EXPECT_EQ(repaired["opened"], "damaged");
  EXPECT_EQ(repaired["state"], "idle");
  EXPECT_EQ(repaired["meetings"], 0);

  std::vector<json> refill = scan(*program, 3);
  EXPECT_EQ(refill.back()["result"]["added"], 3);

  damage_full_text(index);
  add_meetings(1, 3);
  EXPECT_EQ(scan(*program, 4).back()["error"]["code"], -32005);
  EXPECT_EQ(status(*program)["state"], "unavailable");
  EXPECT_EQ(scan(*program, 5).back()["error"]["code"], -32005);
  program->close_input();
  EXPECT_EQ(program->wait(), 0);
  std::string log = program->errors();
  EXPECT_NE(log.find("zemly-index: error unavailable\n"), std::string::npos);
}

// An index being filled anew, new or made again in place of a damaged one, answers searches from
// what it holds so far and says that it is being built, until a scan has read every folder.
TEST_F(IndexProgram, SearchesOfAnIndexBeingFilledAnewSaySo) {
  add_meetings(2);
  auto program = start();
  EXPECT_EQ(status(*program)["building"], true);
  EXPECT_EQ(search(*program, "hello")["result"]["building"], true);
  scan(*program, 1);
  EXPECT_EQ(status(*program)["building"], false);
  const json filled = search(*program, "hello")["result"];
  EXPECT_EQ(filled["hit_count"], 2);
  EXPECT_FALSE(filled.contains("building"));

  damage_full_text(index);
  add_meetings(1, 2);
  EXPECT_EQ(scan(*program, 2).back()["error"]["code"], -32005);
  const json remade = search(*program, "hello")["result"];
  EXPECT_EQ(remade["hit_count"], 0);
  EXPECT_EQ(remade["building"], true);
  EXPECT_EQ(status(*program)["building"], true);
  scan(*program, 3);
  const json refilled = search(*program, "hello")["result"];
  EXPECT_EQ(refilled["hit_count"], 3);
  EXPECT_FALSE(refilled.contains("building"));
}

TEST_F(IndexProgram, ScansAndStatusDoNotWaitForTheWholeFileCheck) {
  index_one_meeting();
  damage_full_text(index);
  auto program = start(held_check());
  EXPECT_EQ(status(*program)["opened"], "kept");
  EXPECT_EQ(scan(*program, 2).back()["result"]["unchanged"], 1);

  // Let the check run: it finds the damage and the index is re-created, without using up the
  // run's one repair.
  write_file(gate, "");
  json found = status(*program);
  for (int polls = 0; found["opened"] != "damaged" && polls < 3000; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = status(*program);
  }
  EXPECT_EQ(found["opened"], "damaged");
  EXPECT_EQ(found["meetings"], 0);
  EXPECT_EQ(scan(*program, 3).back()["result"]["added"], 1);
  damage_full_text(index);
  add_meetings(1, 1);
  EXPECT_EQ(scan(*program, 4).back()["error"]["code"], -32005);
  EXPECT_EQ(status(*program)["state"], "idle");
}

// A start reads the whole log before it can answer: at rest the log is empty.
TEST_F(IndexProgram, TheLogIsEmptiedBetweenJobs) {
  const std::filesystem::path log = store::side(index, "-wal");
  auto wait_for_empty_log = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::file_size(log) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::file_size(log);
  };
  add_meetings(20);
  auto program = start(held_check());
  scan(*program, 1);
  program->send(json{{"jsonrpc", "2.0"}, {"id", "q"}, {"method", "search"}, {"params", {{"q", "hello"}}}}.dump());
  EXPECT_EQ(next(*program)["result"]["meeting_count"], 20);
  // The held check reads through the log: it is emptied when the check ends.
  EXPECT_GT(std::filesystem::file_size(log), 0u);
  write_file(gate, "");
  EXPECT_EQ(wait_for_empty_log(), 0u);

  add_meetings(1, 20);
  scan(*program, 2);
  EXPECT_EQ(wait_for_empty_log(), 0u);

  // A reader still in the log when a job ends: the log is emptied once it lets go, with no job after.
  {
    auto reader = sql::Db::open(index, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM meta;").ok());
    add_meetings(1, 21);
    scan(*program, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the job's clean-up meets the reader
    EXPECT_GT(std::filesystem::file_size(log), 0u);
  }
  EXPECT_EQ(wait_for_empty_log(), 0u);
}

// The whole file is read at a start only when that is due: on a new file, after a run that was cut
// off, and when no check has passed for a week. A clean end spares the next start.
TEST_F(IndexProgram, TheWholeFileIsCheckedAtAStartOnlyWhenDue) {
  add_meetings(2);
  enum class End { clean, killed };
  struct Case {
    const char* before;  // what happened since the run before
    bool due;
    End end;
  };
  const Case cases[] = {
      {"a new file", true, End::clean},
      {"a clean end", false, End::killed},
      {"a run that was cut off", true, End::clean},
      {"a clean end", false, End::clean},
      {"a check eight days ago", true, End::clean},
  };
  const std::string checked_at = "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'checked_at'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    if (std::string_view(c.before) == "a check eight days ago") {
      auto db = sql::Db::open(index, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(db->exec("UPDATE meta SET value = CAST(value - 8 * 86400000 AS TEXT) WHERE key = 'checked_at'").ok());
    }
    const std::int64_t checked_before = read_int(checked_at);
    auto program = start();
    scan(*program, 1);  // answered after the writer made up its mind
    if (c.due) {
      // A check that passes is recorded. Waiting for a later time, not just another value: a start
      // after a cut-off run first removes the old time, and an end before the check has passed
      // rightly leaves the next start due.
      for (int polls = 0; read_int(checked_at) <= checked_before && polls < 3000; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_GT(read_int(checked_at), checked_before);
    }
    if (c.end == End::clean) {
      program->close_input();
    } else {
      ::kill(program->pid(), SIGKILL);
    }
    program->wait();
    const std::string log = program->errors();
    EXPECT_EQ(log.find("zemly-index: check not due\n") == std::string::npos, c.due) << log;
    if (!c.due) {
      EXPECT_EQ(log.find("zemly-index: check ok"), std::string::npos) << log;
    }
  }
}

// The end of the input right after a job is a clean end, also while the clean-up after the job
// (giving free pages back, emptying the log) is still under way: the next start needs no check of
// the whole file.
TEST_F(IndexProgram, TheEndOfInputRightAfterAJobIsACleanEnd) {
  add_meetings(2);
  const std::string running = "SELECT count(*) FROM meta WHERE key = 'running'";
  {
    auto program = start();
    scan(*program, 1);
    for (int polls = 0; read_int("SELECT count(*) FROM meta WHERE key = 'checked_at'") != 1 && polls < 3000; ++polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    program->close_input();
    program->wait();
  }
  for (const std::string job : {"scan", "rebuild"}) {
    SCOPED_TRACE(job);
    auto program = start({"ZEMLY_TEST_INDEX_TIDY_GATE=" + (dir / "tidy-gate").string()});
    program->send(request(1, job));
    // The job is done at the scan's answer, and at the rebuild's "changed" (its answer comes first).
    const auto done = [&job](const json& line) {
      return line.is_null() || (job == "scan" ? line.contains("id") : line.value("method", "") == "changed");
    };
    for (json line = next(*program); !done(line); line = next(*program)) {
    }
    program->close_input();
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(read_int(running), 0);

    auto after = start();
    EXPECT_EQ(scan(*after, 2).back()["result"]["unchanged"], 2);
    after->close_input();
    after->wait();
    EXPECT_NE(after->errors().find("zemly-index: check not due\n"), std::string::npos);
  }
}

// Removed meetings and rebuilds leave no free pages behind in the file: they go back to the file
// system, also from a file made before incremental vacuum, once it is rebuilt.
TEST_F(IndexProgram, FreePagesGoBackAfterRemovalsAndRebuilds) {
  std::string transcript;
  for (int line = 0; line < 400; ++line) {
    transcript += "[10:00:00] YOU: line " + std::to_string(line) + " of words like budget" + std::to_string(line * 7919) +
                  " travel" + std::to_string(line * 104729) + " and plans for the quarter ahead\n";
  }
  for (int i = 0; i < 40; ++i) {
    const std::string name = "meeting-" + std::to_string(i) + "_2025-03-04_091500";
    write_file(events / name / "meeting.json", R"({"name":"Meeting )" + std::to_string(i) + R"("})");
    write_file(events / name / "transcript.txt", transcript + std::to_string(i));
  }
  const auto free_share = [&] {
    return static_cast<double>(read_int("PRAGMA freelist_count")) / static_cast<double>(read_int("PRAGMA page_count"));
  };
  {
    auto program = start();
    EXPECT_EQ(scan(*program, 1).back()["result"]["added"], 40);
    for (int i = 4; i < 40; ++i) std::filesystem::remove_all(events / ("meeting-" + std::to_string(i) + "_2025-03-04_091500"));
    EXPECT_EQ(scan(*program, 2).back()["result"]["removed"], 36);
    scan(*program, 3);  // answered once the writer has tidied up after the scan before
    EXPECT_LE(free_share(), 0.1) << "after removals";
    program->close_input();
    program->wait();
  }
  {
    // A file of an earlier version, made without incremental vacuum.
    auto db = sql::Db::open(index, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("PRAGMA auto_vacuum=NONE; VACUUM;").ok());
  }
  EXPECT_EQ(read_int("PRAGMA auto_vacuum"), 0);
  auto program = start();
  program->send(request(4, "rebuild"));
  EXPECT_EQ(next(*program)["result"], (json{{"started", true}}));
  for (json line = next(*program); !line.is_null() && line.value("method", "") != "changed"; line = next(*program)) {
  }
  EXPECT_EQ(scan(*program, 5).back()["result"]["unchanged"], 4);  // answered once the rebuild has tidied up
  EXPECT_EQ(read_int("PRAGMA auto_vacuum"), 2);
  EXPECT_LE(free_share(), 0.1) << "after a rebuild";
}

TEST_F(IndexProgram, DamageMetWhileTheCheckIsHeldStopsTheCheckAndIsRepaired) {
  index_one_meeting();
  damage_full_text(index);
  add_meetings(1, 1);
  auto program = start(held_check());
  // The scan's write meets the damage; the files can only be re-created once the check has let
  // go of them.
  EXPECT_EQ(scan(*program, 2).back()["error"]["code"], -32005);
  json repaired = status(*program);
  EXPECT_EQ(repaired["opened"], "damaged");
  EXPECT_EQ(repaired["state"], "idle");
  EXPECT_EQ(scan(*program, 3).back()["result"]["added"], 2);
}

}  // namespace

namespace {

TEST_F(IndexProgram, ARebuildThatFailsAfterItStartedIsToldToTheClient) {
  add_meetings(2);
  auto program = start();
  scan(*program, 1);
  // Another connection holds the write lock longer than the busy time-out.
  auto other = sql::Db::open(index, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
  program->send(request(2, "rebuild"));
  EXPECT_EQ(next(*program)["result"], (json{{"started", true}}));
  json notice = next(*program);
  while (notice.value("method", "") == "progress") notice = next(*program);
  EXPECT_EQ(notice, (json{{"jsonrpc", "2.0"}, {"method", "failed"}, {"params", {{"error", "internal"}, {"job", "rebuild"}}}}));
  ASSERT_TRUE(other->exec("ROLLBACK").ok());
  json after = status(*program);
  EXPECT_EQ(after["state"], "idle");
  EXPECT_EQ(after["last_scan"]["ok"], false);
  EXPECT_EQ(after["last_scan"]["error"], "internal");
}

TEST_F(IndexProgram, APastedPageIsRefusedAtOnceAndStatusStillAnswers) {
  add_meetings(1);
  auto program = start();
  scan(*program, 1);
  std::string page;
  for (int i = 0; i < 1000; ++i) page += "word" + std::to_string(i) + " ";
  json search = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "search"}, {"params", {{"q", page}}}};
  program->send(search.dump());
  program->send(request(3, "status"));
  // Status has a thread of its own: the two answers come in either order.
  std::map<int, json> answers;
  for (int i = 0; i < 2; ++i) {
    json answer = next(*program);
    const int id = answer.value("id", 0);
    answers[id] = std::move(answer);
  }
  EXPECT_EQ(answers[2]["error"]["code"], -32602);
  EXPECT_TRUE(answers[3].contains("result"));
}

// The program killed at any moment of its work, a few rounds: each start finds a usable index
// (kept, never unavailable), and a scan brings it back in line with the folders.
TEST_F(IndexProgram, KilledAndRestartedItRecovers) {
  for (int round = 0; round < 4; ++round) {
    add_meetings(3, 3 * round);  // work for the scan that is cut off
    {
      auto program = start();
      if (round > 0) {
        program->send(request(1, "scan"));
        for (int lines = 0; lines < round; ++lines) ASSERT_TRUE(program->line().has_value());
      }
      ::kill(program->pid(), SIGKILL);  // round 0: in its first moments
      program->wait();
    }
    auto program = start();
    json found = status(*program);
    EXPECT_NE(found["state"], "unavailable") << "round " << round;
    EXPECT_EQ(scan(*program, 2).back()["error"], nullptr) << "round " << round;
    EXPECT_EQ(status(*program)["meetings"], 3 * (round + 1)) << "round " << round;
    program->close_input();
    EXPECT_EQ(program->wait(), 0);
    auto vectors = sql::Db::open(index.parent_path() / "vectors.sqlite", SQLITE_OPEN_READONLY);
    ASSERT_TRUE(vectors.ok());
    auto id = vectors->prepare("PRAGMA application_id");
    ASSERT_TRUE(id.ok() && id->step().ok());
    EXPECT_EQ(id->int64(0), 1514491212) << "round " << round;
  }
}

}  // namespace
