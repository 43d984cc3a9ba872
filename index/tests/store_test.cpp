/*
 * Checks how the index database is opened, judged, replaced and emptied, using real files in a
 * temporary folder. A typical test puts a file in place or leaves it missing, calls `Store::open`,
 * compares the reported `Opened` value and then queries the database that came with it. Inner
 * blocks end one connection before the next step touches the same files. The vectors file beside
 * the index follows rules of its own: it is made when missing or empty and otherwise left alone.
 */
#include "index/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "index/tests/files.h"
#include "testing/support/temp_dir.h"

namespace {

using store::Opened;
using testing_support::read_file;
using zemly::testing::TempDir;
using testing_support::write_file;

// The checks are EXPECT because ASSERT compiles only in functions that return void.
std::int64_t query_int(sql::Db& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->int64(0);
}

// Goes past `Store` and its checks, so a test can build a file that `Store` would reject, or look
// into one without `Store` changing it first.
sql::Db open_plain(const std::filesystem::path& path) {
  auto db = sql::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.ok());
  return std::move(*db);
}

// A database that SQLite accepts but whose identity is `application_id`/`user_version`, with a
// row of its own, its write-ahead log still beside it.
void write_foreign_database(const std::filesystem::path& path, std::int64_t application_id,
                            std::int64_t user_version) {
  {
    auto db = open_plain(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE old(x); INSERT INTO old VALUES (1); "
                      "PRAGMA application_id=" +
                      std::to_string(application_id) + "; PRAGMA user_version=" + std::to_string(user_version))
                    .ok());
  }
  // Written after the block has ended the connection, since SQLite removes its own log when the
  // last connection closes.
  write_file(store::side(path, "-wal"), "left over");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  // Drops the file type bits, so a regular file's 0100600 compares equal to 0600.
  return st.st_mode & 0777;
}

class StoreOpen : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, which must therefore stay declared first. The folders are not made here, so
  // the first test also covers their creation.
  std::filesystem::path index = dir / "data" / "index" / "meetings.sqlite";
};

TEST_F(StoreOpen, MissingDatabaseIsCreatedWithIdentityMetaRowsAndPrivateModes) {
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->second, Opened::created);
  auto& db = opened->first.db();
  EXPECT_EQ(query_int(db, "PRAGMA application_id"), 1514491212);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), store::kUserVersion);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM meta WHERE key IN ('built_at', 'sqlite_version')"), 2);
  EXPECT_GT(query_int(db, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'built_at'"), 0);
  // The comparison is done in SQL and gives 1 when the stored version is that of the running
  // library.
  EXPECT_EQ(query_int(db, "SELECT value = sqlite_version() FROM meta WHERE key = 'sqlite_version'"), 1);
  EXPECT_EQ(mode_of(index), 0600u);
  EXPECT_EQ(mode_of(index.parent_path()), 0700u);
  EXPECT_EQ(mode_of(index.parent_path().parent_path()), 0700u);

  // `open_plain` would create a missing file, but with an application_id of 0, so the checks below
  // still prove that `Store` made this one.
  auto vectors = open_plain(index.parent_path() / "vectors.sqlite");
  EXPECT_EQ(mode_of(index.parent_path() / "vectors.sqlite"), 0600u);
  EXPECT_EQ(query_int(vectors, "PRAGMA application_id"), 1514491212);
  EXPECT_EQ(query_int(vectors, "PRAGMA user_version"), 1);
  EXPECT_EQ(query_int(vectors, "SELECT count(*) FROM sqlite_schema WHERE name IN "
                               "('vector_spaces', 'passage_vectors')"),
            2);
}

// A file of zero bytes holds nothing to replace, so it counts as created and not as
// `not_a_database`.
TEST_F(StoreOpen, EmptyFileIsCreated) {
  write_file(index, "");
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->second, Opened::created);
}

TEST_F(StoreOpen, SoundDatabaseIsKeptWithItsRows) {
  {
    auto first = store::Store::open(index);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->first.db().exec("INSERT INTO skipped VALUES ('a', 'b')").ok());
  }
  // Shows that the vectors file is made again even when the index itself is kept.
  std::filesystem::remove(index.parent_path() / "vectors.sqlite");
  auto second = store::Store::open(index);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->second, Opened::kept);
  EXPECT_EQ(query_int(second->first.db(), "SELECT count(*) FROM skipped"), 1);
  // SQLite keeps this setting per connection and not in the file, so it has to be set on each
  // open, not only at creation.
  EXPECT_EQ(query_int(second->first.db(), "PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(std::filesystem::exists(index.parent_path() / "vectors.sqlite"));
}

TEST_F(StoreOpen, ForeignDatabasesAreReplacedByAnEmptyIndex) {
  struct Case {
    std::int64_t application_id;
    std::int64_t user_version;
    Opened expected;
  };
  // Both cases carry version 1, which the second shows to be wrong. The first is thus wrong in
  // both respects and reports the application, so the id is judged before the version.
  for (const Case& c : {Case{0, 1, Opened::wrong_application}, Case{1514491212, 1, Opened::wrong_version}}) {
    // Starts each case from an empty folder, so that no database or log of the case before is
    // left.
    std::filesystem::remove_all(index.parent_path());
    std::filesystem::create_directories(index.parent_path());
    write_foreign_database(index, c.application_id, c.user_version);
    write_file(store::side(index, "-shm"), "");
    auto opened = store::Store::open(index);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->second, c.expected);
    auto& db = opened->first.db();
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'old'"), 0);
    // The new database may have a log of its own here, so the test looks for the old bytes and not
    // for a missing file.
    EXPECT_EQ(read_file(store::side(index, "-wal")).find("left over"), std::string::npos);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM meetings"), 0);
    EXPECT_EQ(query_int(db, "PRAGMA application_id"), 1514491212);
  }
}

TEST_F(StoreOpen, RandomBytesAreNotADatabase) {
  std::string noise;
  // The bytes come from a formula, so each run sees the same ones. They begin with 13 and 151, not
  // with the header text of an SQLite file.
  for (int i = 0; i < 8192; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
  write_file(index, noise);
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->second, Opened::not_a_database);
  EXPECT_EQ(query_int(opened->first.db(), "PRAGMA application_id"), 1514491212);
}

TEST_F(StoreOpen, DamagedTablePageIsFoundByTheWholeFileCheck) {
  std::size_t page = 0;
  {
    auto first = store::Store::open(index);
    ASSERT_TRUE(first.ok());
    // Moves every page from the log into the main file. Otherwise the bytes read below could lack
    // them, or a copy in the log could hide the damage.
    ASSERT_TRUE(first->first.db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    page = static_cast<std::size_t>(query_int(first->first.db(), "PRAGMA page_size"));
  }
  // Page 2 is the root of the first table; overwrite it whole.
  std::string bytes = read_file(index);
  ASSERT_GE(bytes.size(), 3 * page);
  // Pages count from 1, so page 2 starts at offset `page`: with 4096-byte pages, bytes 4096 to
  // 8191. Page 1, with the header and the schema, stays whole, and the file still opens.
  bytes.replace(page, page, std::string(page, '\xAB'));
  write_file(index, bytes);
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  auto reader = opened->first.reader();
  ASSERT_TRUE(reader.ok());
  auto sound = store::check(reader->db());
  // The check may finish and answer no, or may itself fail on the damaged page; either counts as
  // finding it.
  EXPECT_TRUE(sound.ok() ? !*sound : sound.error().damaged());
}

// The query planner's plan of a statement, its steps joined by "; ".
std::string plan(sql::Db& db, const std::string& statement) {
  auto stmt = db.prepare("EXPLAIN QUERY PLAN " + statement);
  EXPECT_TRUE(stmt.ok()) << statement;
  std::string steps;
  // Column 3 of EXPLAIN QUERY PLAN is the readable description of the step.
  EXPECT_TRUE(stmt->each([&](sql::Stmt& row) { steps += row.text(3) + "; "; }).ok()) << statement;
  return steps;
}

// FTS5 deletes a merged segment's rows by a range of keys. With the figures of a new, empty index
// (two rows in each full-text table), or those an older file kept, the planner scanned the whole
// table for every such range. The program's own tables still get their figures.
TEST_F(StoreOpen, RefreshedStatisticsKeepFullTextDeletesOnTheirRangeOfKeys) {
  for (bool stale_file : {false, true}) {
    std::filesystem::remove_all(index.parent_path());
    auto opened = store::Store::open(index);
    ASSERT_TRUE(opened.ok());
    auto& db = opened->first.db();
    // ANALYZE records nothing for an empty table, so the last check of this loop needs rows here.
    ASSERT_TRUE(db.exec("INSERT INTO skipped VALUES ('a', 'b'), ('c', 'd')").ok());
    if (stale_file) {
      // The first ANALYZE creates sqlite_stat1, so the inserts must follow it. The last one
      // gathers nothing and only makes the connection load the figures just inserted.
      ASSERT_TRUE(db.exec("ANALYZE; INSERT INTO sqlite_stat1 VALUES ('passages_word_data', NULL, '2'), "
                          "('passages_fuzzy_data', NULL, '2'); ANALYZE sqlite_schema;")
                      .ok());
    }
    ASSERT_TRUE(opened->first.refresh_statistics().ok());
    for (std::string table : {"passages_word_data", "passages_fuzzy_data"}) {
      // SEARCH means that the key range is used; a full scan would read SCAN. The planner prints
      // both bounds as strict, though the statement includes its ends.
      EXPECT_EQ(plan(db, "DELETE FROM " + table + " WHERE id >= ?1 AND id <= ?2"),
                "SEARCH " + table + " USING INTEGER PRIMARY KEY (rowid>? AND rowid<?); ")
          << (stale_file ? "stale file" : "new index");
    }
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'skipped'"), 1);
  }
}

TEST_F(StoreOpen, ExistingVectorsFileIsLeftAsItIs) {
  std::filesystem::create_directories(index.parent_path());
  write_file(index.parent_path() / "vectors.sqlite", "not even sqlite");
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(read_file(index.parent_path() / "vectors.sqlite"), "not even sqlite");
}

// A start killed in its first moments leaves an empty "vectors.sqlite": no database the program
// made, so it is made again.
TEST_F(StoreOpen, EmptyVectorsFileIsMadeAgain) {
  std::filesystem::create_directories(index.parent_path());
  write_file(index.parent_path() / "vectors.sqlite", "");
  ASSERT_TRUE(store::Store::open(index).ok());
  // Opened read-only so that this call cannot create the file it is meant to find.
  auto vectors = sql::Db::open(index.parent_path() / "vectors.sqlite", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(vectors.ok());
  EXPECT_EQ(query_int(*vectors, "PRAGMA application_id"), 1514491212);
  EXPECT_EQ(query_int(*vectors, "SELECT count(*) FROM sqlite_schema WHERE name = 'passage_vectors'"), 1);
}

// The name is judged before any folder is made, so a refused path leaves nothing on the disk.
TEST_F(StoreOpen, WrongFileNameTouchesNothing) {
  auto opened = store::Store::open(dir / "nowhere" / "other.sqlite");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, store::StoreError::Kind::bad_name);
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST_F(StoreOpen, RemakeWaitsForReadersAndThenEmptiesTheIndex) {
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  auto& st = opened->first;
  ASSERT_TRUE(st.db().exec("INSERT INTO skipped VALUES ('a', 'b')").ok());
  {
    auto reader = st.reader();
    ASSERT_TRUE(reader.ok());
    // A refusal must leave the data alone: the writer and the open reader both still see the row.
    auto refused = st.remake();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, store::StoreError::Kind::readers_open);
    EXPECT_EQ(query_int(st.db(), "SELECT count(*) FROM skipped"), 1);
    EXPECT_EQ(query_int(reader->db(), "SELECT count(*) FROM skipped"), 1);
  }
  ASSERT_TRUE(st.remake().ok());
  EXPECT_EQ(query_int(st.db(), "SELECT count(*) FROM skipped"), 0);
  // A reader taken after the remake must see the new database and not the old file.
  auto reader = st.reader();
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(query_int(reader->db(), "SELECT count(*) FROM meta"), 3);  // built_at, sqlite_version, filling
}

// A reader's second connection is one of its own, which reads what the writer commits; begun at
// the snapshot of the first one's read transaction, it reads the state that one reads, whatever the
// writer committed since.
TEST_F(StoreOpen, AReadersHelperReadsTheStateItsConnectionReads) {
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  auto& st = opened->first;
  ASSERT_TRUE(st.db().exec("INSERT INTO skipped VALUES ('a', 'b')").ok());
  auto plain = st.reader();
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->helper(), nullptr);
  auto reader = st.reader(store::Store::Helper::one);
  ASSERT_TRUE(reader.ok());
  ASSERT_NE(reader->helper(), nullptr);

  sql::Transaction read(reader->db());
  ASSERT_TRUE(read.begin().ok());
  // A plain BEGIN in SQLite takes its snapshot at the first read, so this query has to come before
  // the writer's next insert.
  EXPECT_EQ(query_int(reader->db(), "SELECT count(*) FROM skipped"), 1);
  ASSERT_TRUE(st.db().exec("INSERT INTO skipped VALUES ('c', 'd')").ok());
  // The helper is in no transaction yet, so it sees both committed rows while the reader still
  // sees one.
  EXPECT_EQ(query_int(*reader->helper(), "SELECT count(*) FROM skipped"), 2);

  // SQLite can take a snapshot only from a connection with a read transaction open, so `read` must
  // still be running here.
  auto snapshot = sql::Snapshot::of(reader->db());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message;
  sql::Transaction helper_read(*reader->helper());
  ASSERT_TRUE(helper_read.begin_at(*snapshot).ok());
  EXPECT_EQ(query_int(*reader->helper(), "SELECT count(*) FROM skipped"), 1);
  ASSERT_TRUE(st.db().exec("INSERT INTO skipped VALUES ('e', 'f')").ok());
  EXPECT_EQ(query_int(*reader->helper(), "SELECT count(*) FROM skipped"), 1);
  EXPECT_EQ(query_int(st.db(), "SELECT count(*) FROM skipped"), 3);
}

// Giving back free pages stops when asked, also in the middle of a step: the step is undone and
// its pages stay free for the next time, which gives them back.
TEST_F(StoreOpen, GivingBackFreePagesStopsWithinAStep) {
  auto opened = store::Store::open(index);
  ASSERT_TRUE(opened.ok());
  auto& st = opened->first;
  // Each row holds 4000 characters, the hex form of 2000 random bytes. Deleting all 3000 rows
  // leaves roughly 12 MB of free pages.
  ASSERT_TRUE(st.db().exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                           "INSERT INTO skipped SELECT 'id' || i, hex(randomblob(2000)) FROM n; DELETE FROM skipped;")
                  .ok());
  const std::int64_t free = query_int(st.db(), "PRAGMA freelist_count");
  // Makes sure that more than a tenth of the file is free, so that there is real work to
  // interrupt.
  ASSERT_GT(free * 10, query_int(st.db(), "PRAGMA page_count"));

  int asked = 0;
  // The first call answers no and each later one yes. Being stopped is not an error, so the result
  // is still ok.
  EXPECT_TRUE(st.give_back_free_pages([&asked] { return ++asked > 1; }).ok());  // yes from the step's first poll on
  EXPECT_GT(asked, 2);
  EXPECT_EQ(query_int(st.db(), "PRAGMA freelist_count"), free);

  EXPECT_TRUE(st.give_back_free_pages([] { return false; }).ok());
  EXPECT_EQ(query_int(st.db(), "PRAGMA freelist_count"), 0);
}

// The suffix follows the whole name, extension included, which is where SQLite keeps its log.
TEST(StoreSide, AppendsTheSuffixToTheFileName) {
  EXPECT_EQ(store::side("/a/meetings.sqlite", "-wal"), std::filesystem::path("/a/meetings.sqlite-wal"));
}

}  // namespace
