// Runs with TZ set to a fixed rule (see CMakeLists.txt) so that folder-name times are local times
// of a known zone.
#include "index/scan.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "index/passages.h"
#include "index/search.h"
#include "index/tests/files.h"
#include "testing/support/temp_dir.h"
#include "index/tests/unprivileged.h"

namespace {

using testing_support::append_file;
using testing_support::read_file;
using zemly::testing::TempDir;
using testing_support::write_file;

// Sixteen MiB, 16777216 bytes, passed to every scan and rebuild here as the size limit. The "long"
// case below makes a transcript of kLimit + 1 bytes, the smallest size that is over it.
constexpr std::uint64_t kLimit = 16 * 1024 * 1024;

// Records what a scan reports and lets a test act in the middle of one. The two hooks are empty by
// default, so a plain Observer only takes notes. A hook can change files or query the index at a
// known point of the scan.
struct Observer : scan::ScanObserver {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::vector<std::string> read;
  std::function<void(std::string_view)> on_read;
  // Gets the number of folders finished so far, taken from the recorded progress calls: 2 means
  // that two are done and the third comes next.
  std::function<void(std::size_t)> before_item;

  void progress(std::uint64_t done, std::uint64_t total) override { calls.emplace_back(done, total); }
  // The scan asks this between folders, which makes it a place to run before_item. It answers
  // false, so a test that wants a scan cut short overrides it, as StopAfterOne does.
  bool should_stop() override {
    if (before_item) before_item(calls.size());
    return false;
  }
  void after_read(std::string_view name) override {
    read.emplace_back(name);
    if (on_read) on_read(name);
  }
};

// Members are initialised in the order they are declared, and that order matters: events is built
// from dir, and st calls open_store(), which uses dir. Destruction runs backwards, so the store
// goes before the directory that holds its file.
class Scan : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path events = dir / "events";
  store::Store st = open_store();
  Observer observer;

  // Runs while the fixture is still being constructed, so it may use only dir, which is declared
  // earlier. An events folder that already exists is no error, so a test can call this again to
  // reopen the same index file.
  store::Store open_store() {
    std::filesystem::create_directories(dir / "events");
    auto opened = store::Store::open(dir / "index" / "meetings.sqlite");
    EXPECT_TRUE(opened.ok());
    return std::move(opened->first);
  }

  // Writes both files anew, so a second call for the same name changes the meeting instead of
  // adding one. The two participants give two rows in people, and with the default transcript the
  // meeting gives two passages.
  std::filesystem::path meeting(const std::string& name, const std::string& transcript = "[10:00:00] YOU: hello\n") {
    write_file(events / name / "meeting.json", R"({"participants":"Ann, Bob"})");
    write_file(events / name / "transcript.txt", transcript);
    return events / name;
  }

  // Replaces the observer first, so calls and read hold this scan's events alone. That also drops
  // any hook set beforehand: tests that need on_read or before_item call scan::scan themselves. A
  // failed scan is recorded as a test failure and gives an empty report.
  scan::ScanReport run() {
    observer = Observer();
    auto report = scan::scan(st, events, kLimit, observer);
    EXPECT_TRUE(report.ok());
    return report.ok() ? *report : scan::ScanReport{};
  }

  // Goes through text(), so it serves for any single whole number, such as date_ms or indexed_at,
  // and not just for counts. Text that doesn't start with a number makes std::stoll throw.
  std::int64_t count(const std::string& sql) { return std::stoll(text(sql)); }

  // Reads the first column of the first row and ignores the rest. A query that finds no row fails
  // the test, so callers that expect nothing ask for a count(*) instead.
  std::string text(const std::string& sql) {
    auto stmt = st.db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return stmt->text(0);
  }

  // Both full-text tables agree with their own structure and with `passages`.
  void expect_full_text_in_step() {
    for (std::string table : {"passages_word", "passages_fuzzy"}) {
      // FTS5 takes commands as an insert into a column named like the table itself. This stores no
      // row; the statement fails if the index contradicts itself.
      EXPECT_TRUE(st.db().exec("INSERT INTO " + table + "(" + table + ") VALUES ('integrity-check')").ok()) << table;
      // A rank of 1 makes the check compare the index with the content table too. Without it, an
      // index that is sound in itself but has missed a change to passages would pass.
      EXPECT_TRUE(st.db().exec("INSERT INTO " + table + "(" + table + ", rank) VALUES ('integrity-check', 1)").ok())
          << table;
    }
    // The count that search and status read is the word index's own.
    auto passages = store::passage_count(st.db());
    // A fatal assertion in a helper leaves the helper, not the test that called it.
    ASSERT_TRUE(passages.ok());
    EXPECT_EQ(*passages, count("SELECT count(*) FROM passages"));
  }
};

// All six numbers have the same type, so swapped arguments compile without a warning; the order is
// that of the parameters here. The numbers needn't add up to seen: a meeting indexed without one
// bad file counts as added and as failed. Neither changed_during_read nor the list of failures is
// compared.
void expect_report(const scan::ScanReport& r, std::uint64_t seen, std::uint64_t added, std::uint64_t changed,
                   std::uint64_t removed, std::uint64_t unchanged, std::uint64_t failed) {
  EXPECT_EQ(r.seen, seen);
  EXPECT_EQ(r.added, added);
  EXPECT_EQ(r.changed, changed);
  EXPECT_EQ(r.removed, removed);
  EXPECT_EQ(r.unchanged, unchanged);
  EXPECT_EQ(r.failed, failed);
}

TEST_F(Scan, SecondScanWithoutChangesReadsNothing) {
  meeting("a");
  meeting("b");
  expect_report(run(), 2, 2, 0, 0, 0, 0);
  EXPECT_EQ(observer.calls.size(), 2u);
  EXPECT_EQ(count("SELECT count(*) FROM people"), 4);

  // Same size and time but other bytes: an unchanged fingerprint means the text is not read again.
  auto transcript = events / "a" / "transcript.txt";
  // Taken before the rewrite, because writing the file gives it a new modification time.
  struct stat before{};
  ::stat(transcript.c_str(), &before);
  // Differs from the default transcript only in case, so both are 22 bytes long.
  write_file(transcript, "[10:00:00] YOU: HELLO\n");
  // utimensat expects the access time first, then the modification time. The status change time
  // can't be put back this way, so the test also relies on the fingerprint leaving that out.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, transcript.c_str(), times, 0);

  // Read before the second scan, to show afterwards that the row was left as it was and not
  // written again with equal contents.
  std::int64_t indexed_at = count("SELECT indexed_at FROM meetings WHERE id = 'a'");
  expect_report(run(), 2, 0, 0, 0, 2, 0);
  EXPECT_TRUE(observer.calls.empty());
  EXPECT_TRUE(observer.read.empty());
  EXPECT_EQ(count("SELECT indexed_at FROM meetings WHERE id = 'a'"), indexed_at);
  EXPECT_EQ(text("SELECT text FROM files WHERE meeting_id = 'a'"), "[10:00:00] YOU: hello\n");
  EXPECT_EQ(text("SELECT value FROM meta WHERE key = 'events'"), events.string());
}

// Figures taken while the index held one meeting make the planner read the whole passages table
// to find one meeting's passages, which a scan does for every folder it writes: a scan that grows
// the index takes them again as it goes.
TEST_F(Scan, PlannerFiguresFollowAScanThatGrowsTheIndex) {
  // Prepares the statement afresh at each call, so the plan follows the figures in use at that
  // moment. Column 3 of EXPLAIN QUERY PLAN is the readable detail. The parameter can stay unbound,
  // since the query is planned but not run. The wording compared below is SQLite's own and may
  // differ between its releases.
  auto plan = [this] {
    auto stmt = st.db().prepare("EXPLAIN QUERY PLAN SELECT id, title, body FROM passages WHERE meeting_id = ?1");
    EXPECT_TRUE(stmt.ok());
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row);
    return stmt->text(3);
  };
  meeting("a");
  run();
  ASSERT_EQ(plan(), "SCAN passages");  // the figures of one meeting

  for (std::string name : {"b", "c", "d", "e", "f", "g"}) meeting(name);
  std::string plan_during;
  // The plan is taken while the scan is still running. Looking only after it would also pass if
  // the figures were renewed just once at the end, too late for the folders written before. If "f"
  // were never read, plan_during would stay empty and the test would fail.
  observer.on_read = [&](std::string_view name) {
    if (name == "f") plan_during = plan();
  };
  auto report = scan::scan(st, events, kLimit, observer);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->added, 6u);
  EXPECT_EQ(plan_during, "SEARCH passages USING INDEX passages_meeting (meeting_id=?)");
}

TEST_F(Scan, FingerprintCoversOnlyTheFilesTheIndexReads) {
  auto path = meeting("m");
  write_file(path / "photo_01.jpg", "x");
  auto first = scan::fingerprint(path);
  ASSERT_TRUE(first.ok());

  write_file(path / "audio_you.mp3", "mp3");
  write_file(path / "storage-sync.json", "{}");
  write_file(path / "notes.txt.tmp", "draft");
  EXPECT_EQ(*scan::fingerprint(path), *first);

  // A rename keeps size and modification time, so the name of a photo has to be part of the
  // fingerprint.
  std::filesystem::rename(path / "photo_01.jpg", path / "photo_02.jpg");
  auto renamed = scan::fingerprint(path);
  EXPECT_NE(*renamed, *first);

  write_file(path / "notes.txt", "[10:00:00] a\n");
  auto with_notes = scan::fingerprint(path);
  EXPECT_NE(*with_notes, *renamed);

  // A file made readable (or unreadable) keeps its size and time.
  std::filesystem::permissions(path / "notes.txt", std::filesystem::perms::none);
  EXPECT_NE(*scan::fingerprint(path), *with_notes);

  TempDir empty;
  // A folder with nothing to index still has a fingerprint, while a missing folder is an error, so
  // the two can't be confused.
  EXPECT_EQ(*scan::fingerprint(empty.path()), passages::sha(""));
  EXPECT_FALSE(scan::fingerprint(empty / "missing").ok());
}

// Notes alone don't make a meeting. The first scan reads the folder, hence one progress call, and
// records it in skipped; the second finds it unchanged and reads nothing. Such a folder isn't
// counted as seen. Once a transcript arrives, it is added as a meeting and its skipped row goes.
TEST_F(Scan, FoldersWithoutAMeetingAreRememberedUntilTheyChange) {
  write_file(events / "n" / "notes.txt", "[10:00:00] a\n");
  expect_report(run(), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(count("SELECT count(*) FROM skipped WHERE id = 'n'"), 1);
  EXPECT_EQ(observer.calls.size(), 1u);
  expect_report(run(), 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(observer.calls.empty());

  write_file(events / "n" / "transcript.txt", "[10:00:00] hi\n");
  expect_report(run(), 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(count("SELECT count(*) FROM skipped"), 0);
}

TEST_F(Scan, RemovedFoldersLoseAllTheirRows) {
  meeting("gone");
  meeting("stays");
  write_file(events / "skip" / "notes.txt", "[10:00:00] a\n");
  run();
  std::filesystem::remove_all(events / "gone");
  std::filesystem::remove_all(events / "skip");
  // One removal, not two: "skip" was never a meeting, so its disappearance clears its skipped row
  // without being counted.
  expect_report(run(), 1, 0, 0, 1, 1, 0);
  for (std::string table : {"passages", "people", "files"}) {
    EXPECT_EQ(count("SELECT count(*) FROM " + table + " WHERE meeting_id = 'gone'"), 0) << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM meetings"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM skipped"), 0);
  // Both meetings said "hello", so a single match shows that the removed one has left the
  // full-text index as well as the tables.
  EXPECT_EQ(count("SELECT count(*) FROM passages_word WHERE passages_word MATCH 'hello'"), 1);
  expect_full_text_in_step();
}

// The transcript is still there, but the source "ask" alone rules the folder out. The report calls
// it removed, not changed, and no longer counts it as seen.
TEST_F(Scan, MeetingThatTurnsIntoAskIsRemovedAndSkipped) {
  auto path = meeting("m");
  run();
  write_file(path / "meeting.json", R"({"source":"ask"})");
  expect_report(run(), 0, 0, 0, 1, 0, 0);
  EXPECT_EQ(count("SELECT count(*) FROM skipped WHERE id = 'm'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM passages"), 0);
}

TEST_F(Scan, FolderChangedWhileReadIsWrittenAndReadAgainNextTime) {
  auto path = meeting("m");
  Observer appending;
  // Appends after the scan has read the folder, so the stored text is already behind the file. The
  // next scan must therefore find the folder changed. That scan uses run(), whose fresh observer
  // appends nothing, so the one after it finds the folder unchanged.
  appending.on_read = [&](std::string_view) { append_file(path / "transcript.txt", "[10:00:01] YOU: more\n"); };
  auto report = scan::scan(st, events, kLimit, appending);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->changed_during_read, 1u);
  EXPECT_EQ(report->added, 1u);
  expect_report(run(), 1, 0, 1, 0, 0, 0);
  EXPECT_EQ(run().unchanged, 1u);
}

TEST_F(Scan, FolderNameTimesAreLocalTimes) {
  struct Case {
    std::string name;
    // Milliseconds since 1970 in UTC. The impossible month 00 gives 0, yet the source of the date
    // is still recorded as the folder.
    std::int64_t date_ms;
  };
  // TZ is CET-1CEST: 09:15 in March is 08:15 UTC, 12:00 in July is 10:00 UTC.
  const Case cases[] = {
      {"winter_2025-03-04_091500", 1741076100000},
      {"summer_2025-07-01_1200", 1751364000000},
      {"impossible_2025-00-10_0930", 0},
  };
  // Without a meeting.json the folder name is the only source for the date.
  for (const Case& c : cases) write_file(events / c.name / "transcript.txt", "[10:00:00] hi\n");
  run();
  for (const Case& c : cases) {
    EXPECT_EQ(count("SELECT date_ms FROM meetings WHERE id = '" + c.name + "'"), c.date_ms) << c.name;
    EXPECT_EQ(text("SELECT date_source FROM meetings WHERE id = '" + c.name + "'"), "folder");
  }

  // A broken meeting.json keeps the stored date, which goes back to local time and forth again.
  write_file(events / "winter_2025-03-04_091500" / "meeting.json", "{\"name\":");
  // The broken file makes its folder count as changed, not as failed. That the metadata couldn't
  // be read shows in meta_ok, which becomes 0.
  expect_report(run(), 3, 0, 1, 0, 2, 0);
  EXPECT_EQ(count("SELECT date_ms FROM meetings WHERE id = 'winter_2025-03-04_091500'"), 1741076100000);
  EXPECT_EQ(count("SELECT meta_ok FROM meetings WHERE id = 'winter_2025-03-04_091500'"), 0);
}

TEST_F(Scan, BrokenMeetingJsonKeepsTheStoredMetadata) {
  auto path = events / "m";
  write_file(path / "meeting.json",
             R"({"name":"Budget","startedAt":"2025-03-04T08:15:30Z","topic":"Money","participants":"Ann",
                 "calendarEvent":{"organizer":"Olga"}})");
  write_file(path / "transcript.txt", "[10:00:00] hi\n");
  run();
  write_file(path / "meeting.json", "{");
  expect_report(run(), 1, 0, 1, 0, 0, 0);
  EXPECT_EQ(text("SELECT title FROM meetings"), "Budget");
  // 08:15:30 UTC on 4 March 2025, as in startedAt. The folder name "m" holds no date, so this
  // value can only be the one stored by the first scan.
  EXPECT_EQ(count("SELECT date_ms FROM meetings"), 1741076130000);
  EXPECT_EQ(text("SELECT topic FROM meetings"), "Money");
  EXPECT_EQ(text("SELECT group_concat(name || ':' || role, ',') FROM (SELECT * FROM people ORDER BY pos)"),
            "Ann:participant,Olga:organizer");
}

// A missing events folder and an empty one mean different things. Missing is an error that leaves
// the index alone, so a folder that is away for a while costs no rows. Present but empty means the
// meetings were deleted, and they are removed.
TEST_F(Scan, EventsFolderMissingOrEmpty) {
  meeting("m");
  run();
  std::filesystem::remove_all(events);
  auto missing = scan::scan(st, events, kLimit, observer);
  ASSERT_FALSE(missing.ok());
  ASSERT_TRUE(std::holds_alternative<scan::EventsUnreadable>(missing.error()));
  EXPECT_EQ(std::get<scan::EventsUnreadable>(missing.error()).reason, scan::Reason::missing);
  EXPECT_EQ(count("SELECT count(*) FROM meetings"), 1);

  std::filesystem::create_directories(events);
  expect_report(run(), 0, 0, 0, 1, 0, 0);
}

TEST_F(Scan, UnreadableEventsFolderGivesItsReason) {
  // Root passes permission checks, so a denied folder can only be tested as an ordinary user. This
  // check has to come before anything else in the body.
  if (testing_support::run_unprivileged()) return;
  auto reason = [&] {
    auto scanned = scan::scan(st, events, kLimit, observer);
    EXPECT_FALSE(scanned.ok());
    return std::get<scan::EventsUnreadable>(scanned.error()).reason;
  };
  std::filesystem::permissions(events, std::filesystem::perms::none);
  EXPECT_EQ(reason(), scan::Reason::denied);
  // The permissions must be given back first, because remove_all has to list the folder to empty
  // it.
  std::filesystem::permissions(events, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(events);
  write_file(events, "not a folder");
  EXPECT_EQ(reason(), scan::Reason::other);
}

TEST_F(Scan, RebuildAddsEverythingAgain) {
  meeting("a");
  meeting("b");
  run();
  Observer fresh;
  // Both folders are unchanged, and a plain scan would read neither; a rebuild counts them as
  // added again.
  auto rebuilt = scan::rebuild(st, events, kLimit, fresh);
  ASSERT_TRUE(rebuilt.ok());
  expect_report(*rebuilt, 2, 2, 0, 0, 0, 0);
  expect_full_text_in_step();
}

// A new index, and one a rebuild emptied, is being filled until a scan has read every folder; a
// scan cut short leaves it so.
TEST_F(Scan, AnIndexIsBeingFilledAnewUntilAScanEnds) {
  const auto filling = [this] {
    auto read = store::filling(st.db());
    EXPECT_TRUE(read.ok());
    return read.ok() && *read;
  };
  meeting("a");
  meeting("b");
  EXPECT_TRUE(filling());
  run();
  EXPECT_FALSE(filling());
  // Asks to stop once one progress call has been recorded. With two meetings, that leaves the
  // second unread, and the rebuild returns an error instead of a partial report.
  struct StopAfterOne : Observer {
    bool should_stop() override { return !calls.empty(); }
  } cut;
  EXPECT_FALSE(scan::rebuild(st, events, kLimit, cut).ok());
  EXPECT_TRUE(filling());
  run();
  EXPECT_FALSE(filling());
}

TEST_F(Scan, ProgressAfterEveryFolderReadAlsoWhenAReadFails) {
  if (testing_support::run_unprivileged()) return;
  for (int i = 1; i <= 5; ++i) meeting("m" + std::to_string(i));
  // The third folder's transcript turns unreadable after the folder was fingerprinted: its
  // meeting is indexed without it.
  observer.before_item = [&](std::size_t done) {
    // With two folders done, the next one is m3. Its failure must not cost a progress call: {3, 5}
    // is still expected below, so the count reaches the total.
    if (done == 2) std::filesystem::permissions(events / "m3" / "transcript.txt", std::filesystem::perms::none);
  };
  auto report = scan::scan(st, events, kLimit, observer);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->failed, 1u);
  EXPECT_EQ(report->failures, (std::vector<scan::Failure>{{"m3", "transcript.txt", "unreadable"}}));
  EXPECT_EQ(report->added, 5u);
  EXPECT_EQ(observer.calls,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
}

TEST_F(Scan, UnreadableFolderFailsButKeepsItsRows) {
  if (testing_support::run_unprivileged()) return;
  meeting("open");
  auto closed = meeting("closed");
  run();
  // Changed before it is closed, so there is something new to pick up later. While the folder is
  // closed, its two old passages stay. Once it is open again the scan reports it as changed, which
  // it couldn't if the failed scan had recorded the folder as up to date.
  write_file(closed / "notes.txt", "[10:00:00] new\n");
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  expect_report(run(), 2, 0, 0, 0, 1, 1);
  EXPECT_EQ(count("SELECT count(*) FROM passages WHERE meeting_id = 'closed'"), 2);
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  expect_report(run(), 2, 0, 1, 0, 1, 0);
}

TEST_F(Scan, FilesAndFoldersTheIndexCannotTakeCountAsFailedWithTheirReasonAtEveryScan) {
  using namespace std::string_literals;
  using scan::Failure;
  struct Case {
    // The name on disk, which may hold bytes that aren't UTF-8. The folder in failure is the name
    // as reported, where U+FFFD stands for such a byte: "caf\xE9" becomes "caf\xEF\xBF\xBD".
    std::string folder;
    std::function<void(const std::filesystem::path&)> spoil;
    std::uint64_t added;  // the meeting is indexed with what could be read
    Failure failure;
  };
  // The notes of "wide" are UTF-16 with a byte order mark. The s suffix keeps all 8 bytes; a plain
  // literal would end at the first zero byte, right after the "h". The first entry is used again
  // by its index further down, so it has to stay first.
  const Case cases[] = {
      {"wide",
       [](const std::filesystem::path& m) { write_file(m / "notes.txt", "\xFF\xFE" "h\0i\0\n\0"s); },
       1,
       {"wide", "notes.txt", "not_utf8"}},
      {"long",
       [](const std::filesystem::path& m) {
         // Sparse: only its first line takes room on the disk.
         std::filesystem::resize_file(m / "transcript.txt", kLimit + 1);
       },
       1,
       {"long", "transcript.txt", "too_large"}},
      {"caf\xE9",
       [](const std::filesystem::path&) {},
       0,
       {"caf\xEF\xBF\xBD", std::nullopt, "name_not_utf8"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(events);
    std::filesystem::create_directories(events);
    c.spoil(meeting(c.folder));
    // The second scan finds nothing new to add but must still report the same failure, so a file
    // that can't be taken doesn't fall silent after its first scan.
    for (bool again : {false, true}) {
      scan::ScanReport report = run();
      EXPECT_EQ(report.added, again ? 0 : c.added) << c.failure.folder;
      EXPECT_EQ(report.failed, 1u) << c.failure.folder;
      EXPECT_EQ(report.failures, std::vector<Failure>{c.failure}) << c.failure.folder;
    }
    // Holds for "long" too: "hello" stands in the first line of the oversized transcript, so the
    // start of a file over the limit is still indexed.
    if (c.added == 1) EXPECT_EQ(count("SELECT count(*) FROM passages WHERE body LIKE '%hello%'"), 1);
  }
  // Once the file is mended the meeting is read again and nothing is told.
  std::filesystem::remove_all(events);
  std::filesystem::create_directories(events);
  auto wide = meeting("wide");
  cases[0].spoil(wide);
  EXPECT_EQ(run().failed, 1u);
  write_file(wide / "notes.txt", "[10:00:00] hi\n");
  scan::ScanReport mended = run();
  expect_report(mended, 1, 0, 1, 0, 0, 0);
  EXPECT_TRUE(mended.failures.empty());
  EXPECT_EQ(count("SELECT count(*) FROM left_out"), 0);
}

TEST_F(Scan, FullTextTablesStayInStepThroughChurn) {
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 6; ++i) {
      std::string name = "m" + std::to_string(i);
      // Drops two of the six meetings each round, and a different pair the next: m0 and m3 in
      // round 0, m2 and m5 in round 1. In round 1, m0 and m3 are also added and m1 and m4 changed,
      // so a single scan has to do all three kinds of work.
      if ((i + round) % 3 == 0) {
        std::filesystem::remove_all(events / name);
        continue;
      }
      std::string transcript;
      // The length varies with round and meeting, from 5 lines up to 20 for m5 in round 3, so a
      // rewritten meeting can gain or lose passages.
      for (int line = 0; line < 5 + round * i; ++line) {
        transcript += "[10:00:0" + std::to_string(line % 10) + "] " + (line % 2 ? "YOU: " : "THEM: ") +
                      "round " + std::to_string(round) + " café line " + std::to_string(line) + "\n";
      }
      meeting(name, transcript);
      write_file(events / name / "notes.txt", "[10:00:00] note " + std::to_string(round) + "\n");
      write_file(events / name / "visual.txt", "[10:00:00] photo_01.jpg: slide \xC2\xB6 two\n");
    }
    run();
    expect_full_text_in_step();
  }
  // The query has no accent and the text has one, so the counts agree only if the fuzzy index
  // folds "é" to "e" and holds no stale or missing passages.
  EXPECT_EQ(count("SELECT count(*) FROM passages_fuzzy WHERE passages_fuzzy MATCH 'cafe'"),
            count("SELECT count(*) FROM passages WHERE body LIKE '%café%'"));
}

// A scan writes each meeting in a transaction of its own, a segment each in both full-text
// indexes; one that leaves many behind merges each index into one, with every passage still found.
// A scan that adds a few to a merged index leaves them for the automatic merges.
TEST_F(Scan, FullTextIndexesLeftInManySegmentsAreMergedIntoOne) {
  // FTS5 keeps its segment directory in a table named after the index with _idx added. A segment
  // can have several rows there, hence the DISTINCT.
  const auto segments = [this](const std::string& table) {
    return count("SELECT count(DISTINCT segid) FROM " + table + "_idx");
  };
  for (int i = 0; i < 40; ++i) meeting("m" + std::to_string(i), "[10:00:00] YOU: plans number " + std::to_string(i) + "\n");
  run();
  for (std::string table : {"passages_word", "passages_fuzzy"}) EXPECT_EQ(segments(table), 1) << table;
  expect_full_text_in_step();
  EXPECT_EQ(count("SELECT count(*) FROM passages_word WHERE passages_word MATCH 'plans'"), 40);
  EXPECT_EQ(count("SELECT count(*) FROM passages_fuzzy WHERE passages_fuzzy MATCH 'number'"), 40);

  for (std::string name : {"n1", "n2"}) meeting(name, "[10:00:00] YOU: plans again\n");
  run();
  // The merged segment plus one for each of the two new meetings: 1 + 2 = 3.
  for (std::string table : {"passages_word", "passages_fuzzy"}) EXPECT_EQ(segments(table), 3) << table;
  EXPECT_EQ(count("SELECT count(*) FROM passages_word WHERE passages_word MATCH 'plans'"), 42);
}

// What the near step knows of a meeting's text without reading it: whether the trigram index
// folds it as search does (U+01E1 is "a" for search but not for the index) and its longest run.
TEST_F(Scan, MeetingTextFollowsTheMeetingsText) {
  // Folded as search does it, the word reads "marketang", one letter away from the query
  // "marketing". It can turn up as a near match, but not as an exact one.
  const std::string apart = "[10:00:00] YOU: m\u01E1rket\u01E1ng\n";
  // Maps each meeting to its folds_alike and longest_run, in that order.
  const auto recorded = [&] {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows;
    auto stmt = st.db().prepare("SELECT meeting_id, folds_alike, longest_run FROM meeting_text");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->each([&](sql::Stmt& row) { rows[row.text(0)] = {row.int64(1), row.int64(2)}; }).ok());
    return rows;
  };
  const auto near_marketing = [&] {
    auto reader = st.reader();
    EXPECT_TRUE(reader.ok());
    auto answer = search::search(reader->db(), *search::SearchQuery::from_params({{"q", "marketing"}}));
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? (*answer)["near"].size() : 0;
  };
  meeting("a", apart);
  meeting("b", "[10:00:00] YOU: caf\u00E9 and \u00B6 agree on twentyfourcharacterslong\n");
  meeting("c", "[10:00:00] YOU: cla\u017F\u017F\n");
  run();
  auto rows = recorded();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows["a"].first, 0);
  // "é" and "¶" are folded alike by both sides, hence 1. The longest run is
  // "twentyfourcharacterslong", 24 characters.
  EXPECT_EQ(rows["b"], (std::pair<std::int64_t, std::int64_t>(1, 24)));
  EXPECT_EQ(rows["c"].first, 0);
  EXPECT_EQ(near_marketing(), 1u);

  meeting("a", "[10:00:00] YOU: marketing plain\n");  // re-scanned without it
  std::filesystem::remove_all(events / "c");
  run();
  rows = recorded();
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["a"].first, 1);
  EXPECT_EQ(rows.count("c"), 0u);

  // A file of the version before, with its fold_apart record: opened, it has an empty record, the
  // next scan fills it though no folder changed, and the meetings it knew can still be removed.
  meeting("c", apart);
  run();
  // Puts the file back into its older shape. The row for "c" matters: it refers to meetings, so
  // with foreign keys enforced a leftover fold_apart would keep that meeting from being deleted,
  // which the removal of "c" further down tries.
  ASSERT_TRUE(st.db().exec("DROP TABLE meeting_text; "
                           "CREATE TABLE fold_apart (meeting_id TEXT PRIMARY KEY REFERENCES meetings(id)) WITHOUT ROWID; "
                           "INSERT INTO fold_apart VALUES ('c')").ok());
  st = open_store();
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 'fold_apart'"), 0);
  EXPECT_EQ(near_marketing(), 1u);  // a meeting without a row is read
  // All three folders count as unchanged, yet the record is complete afterwards, so it must be
  // filled apart from the reading of changed folders.
  EXPECT_EQ(run().unchanged, 3u);
  rows = recorded();
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows["b"], (std::pair<std::int64_t, std::int64_t>(1, 24)));
  EXPECT_EQ(rows["c"].first, 0);
  EXPECT_EQ(near_marketing(), 1u);
  std::filesystem::remove_all(events / "c");
  run();
  EXPECT_EQ(count("SELECT count(*) FROM meetings WHERE id = 'c'"), 0);
  Observer fresh;
  ASSERT_TRUE(scan::rebuild(st, events, kLimit, fresh).ok());
  EXPECT_EQ(recorded().size(), 2u);
  expect_full_text_in_step();
}

}  // namespace
