#include "index/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace store {

using sql::Db;
using sql::Sql;
using sql::Stmt;

namespace {

// Run on every writer connection, in this order. A scan commits once per folder: checkpointing
// every 4,096 pages instead of every 1,000 copies pages back less often, and the log is cut back
// to 64 MiB after each checkpoint.
constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
    "PRAGMA wal_autocheckpoint=4096; PRAGMA journal_size_limit=67108864;";

// Run on a new, empty index file before anything else: 16 KiB pages hold the full-text indexes'
// large segment leaves in fewer pages; incremental vacuum lets the file give back the pages that
// merges of the full-text indexes, removed meetings and rebuilds free (see give_back_free_pages).
constexpr std::string_view kNewFileSettings = "PRAGMA page_size=16384; PRAGMA auto_vacuum=INCREMENTAL;";

// Free pages are given back once they are more than this share of the file, this many pages
// (64 MiB) a transaction, so that the log never holds more.
constexpr std::int64_t kFreeShareDivisor = 10;
constexpr std::int64_t kVacuumStep = 4096;

// A full-text index of more segments than this is merged into one, in steps of this many of its
// own pages (about 8 MB).
constexpr std::int64_t kMostSegments = 8;
constexpr int kMergeStep = 2000;
constexpr std::array kFullTextTables = {std::string_view("passages_word"), std::string_view("passages_fuzzy")};



// The planner's figures of the program's own tables, each measured from a sample of at most 2,000
// rows per index. The full-text indexes' data tables get a fixed figure instead (a million rows,
// what SQLite assumes of a table it has no figure for) in place of any measured one: FTS5 reads
// them by key only, and a row count taken while the index was (nearly) empty makes the planner
// delete each merged segment by scanning the whole table instead of its range of keys, so a scan
// of thousands of new folders took time growing with the square of their number. Their other
// tables keep no figure (an older file may hold some).
constexpr std::string_view kRefreshStatistics =
    "PRAGMA analysis_limit=2000; "
    "ANALYZE meta; ANALYZE meetings; ANALYZE people; ANALYZE files; ANALYZE skipped; ANALYZE passages; "
    "DELETE FROM sqlite_stat1 WHERE tbl GLOB 'passages_word_*' OR tbl GLOB 'passages_fuzzy_*'; "
    "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES "
    "('passages_word_data', NULL, '1000000'), ('passages_fuzzy_data', NULL, '1000000'); "
    "ANALYZE sqlite_schema;";

// Run on every read connection: map up to SQLite's largest mapping (2 GiB) of the file.
constexpr std::string_view kReaderSettings = "PRAGMA mmap_size=2147418112;";

// The full-text tables keep no copy of their text (external content on `passages`); the scan keeps
// them in step with `passages` itself, so there are no triggers.
constexpr std::string_view kIndexSchema = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE meetings (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  date_ms INTEGER NOT NULL,
  date_source TEXT NOT NULL,
  length_s INTEGER,
  ended INTEGER NOT NULL,
  kind TEXT NOT NULL,
  account INTEGER NOT NULL,
  photos INTEGER NOT NULL,
  screenshots INTEGER NOT NULL,
  meta_ok INTEGER NOT NULL,
  topic TEXT,
  refs TEXT,
  dual INTEGER NOT NULL,
  fingerprint TEXT NOT NULL,
  indexed_at INTEGER NOT NULL
);
CREATE TABLE people (
  meeting_id TEXT NOT NULL REFERENCES meetings(id),
  name TEXT NOT NULL,
  key TEXT NOT NULL,
  role TEXT NOT NULL,
  pos INTEGER NOT NULL,
  PRIMARY KEY (meeting_id, key)
);
CREATE TABLE files (
  meeting_id TEXT NOT NULL REFERENCES meetings(id),
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (meeting_id, name)
);
CREATE TABLE skipped (
  id TEXT PRIMARY KEY,
  fingerprint TEXT NOT NULL
);
CREATE TABLE passages (
  id INTEGER PRIMARY KEY,
  meeting_id TEXT NOT NULL REFERENCES meetings(id),
  file TEXT NOT NULL,
  source TEXT NOT NULL,
  lang TEXT,
  line_start INTEGER NOT NULL,
  line_end INTEGER NOT NULL,
  at TEXT,
  speaker TEXT,
  photo TEXT,
  visual_kind TEXT,
  title TEXT,
  body TEXT,
  text_sha TEXT NOT NULL
);
CREATE INDEX passages_meeting ON passages(meeting_id);
CREATE VIRTUAL TABLE passages_word USING fts5(
  title, body, content='passages', content_rowid='id',
  tokenize='zemly_words remove_diacritics 0', prefix='2 3'
);
CREATE VIRTUAL TABLE passages_fuzzy USING fts5(
  title, body, content='passages', content_rowid='id',
  tokenize='trigram remove_diacritics 1'
);
)sql";

static_assert(kIndexSchema.find(kWordTableOptions) != std::string_view::npos,
              "the word table's options are those search makes its snippet table with");

constexpr std::string_view kVectorsSchema = R"sql(
CREATE TABLE vector_spaces (
  space TEXT PRIMARY KEY,
  family TEXT NOT NULL,
  model TEXT NOT NULL,
  dim INTEGER NOT NULL,
  format TEXT NOT NULL,
  norm TEXT NOT NULL,
  metric TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE passage_vectors (
  text_sha TEXT NOT NULL,
  space TEXT NOT NULL,
  vec BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (text_sha, space)
);
)sql";

std::string identity_pragmas(std::int64_t version) {
  return "PRAGMA application_id = " + std::to_string(kApplicationId) +
         "; PRAGMA user_version = " + std::to_string(version) + ";";
}

StoreError sql_failure(const sql::Error& error) { return {StoreError::Kind::sql, error.code}; }
StoreError file_failure(int error) { return {StoreError::Kind::file, error}; }

// Creates (or truncates) the file with mode 0600, so SQLite and its side files never widen it.
Stored<void> create_private_file(const std::filesystem::path& path, int extra_flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0600);
  if (fd < 0) return common::err(file_failure(errno));
  ::close(fd);
  return {};
}

// Creates the folder and its missing parents with mode 0700.
Stored<void> make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::vector<std::filesystem::path> missing;
  for (auto path = folder; !path.empty() && path != path.root_path(); path = path.parent_path()) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) break;
    missing.push_back(path);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return common::err(file_failure(errno));
  }
  return {};
}

Stored<void> remove_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::err(file_failure(errno));
  return {};
}

// Reads a pragma that answers one integer.
Sql<std::int64_t> pragma_int(Db& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return common::err(stmt.error());
  auto row = stmt->step();
  if (!row) return common::err(row.error());
  return *row ? stmt->int64(0) : 0;
}

// The quick checks of an existing index, in order; nothing when it passes them, `upgraded` when it
// is kept to be read again (see kReadAgainVersion). A SQLite error other than damage is an error
// of the open itself. The whole-file check (`check`) reads every page and runs in the background
// after start, so the program answers at once.
Sql<std::optional<Opened>> check_existing(Db& db) {
  auto judge = [](const sql::Error& error) -> Sql<std::optional<Opened>> {
    if (error.primary() == SQLITE_NOTADB) return std::optional(Opened::not_a_database);
    if (error.primary() == SQLITE_CORRUPT) return std::optional(Opened::damaged);
    return common::err(error);
  };
  auto application = pragma_int(db, "PRAGMA application_id");
  if (!application) return judge(application.error());
  if (*application != kApplicationId) return std::optional(Opened::wrong_application);
  auto version = pragma_int(db, "PRAGMA user_version");
  if (!version) return judge(version.error());
  if (*version == kReadAgainVersion) return std::optional(Opened::upgraded);
  if (*version != kUserVersion) return std::optional(Opened::wrong_version);
  return std::optional<Opened>();
}

// Brings a file of `kReadAgainVersion` to this version: its meetings lose their fingerprints (and
// its folders without a meeting theirs), so that the next scan reads every folder again.
Sql<void> read_again(Db& db) {
  sql::Transaction tx(db);
  if (auto begun = tx.begin(); !begun) return begun;
  if (auto done = db.exec("UPDATE meetings SET fingerprint = ''; DELETE FROM skipped; " +
                          identity_pragmas(kUserVersion));
      !done) {
    return done;
  }
  return tx.commit();
}

// The schema, the identity and the meta rows of a new index, in one transaction.
Sql<void> create_schema(Db& db) {
  sql::Transaction tx(db);
  if (auto begun = tx.begin(); !begun) return begun;
  if (auto made = db.exec(std::string(kIndexSchema) + std::string(kMeetingTextSchema) + std::string(kLeftOutSchema) +
                          std::string(kMergeSettings) + std::string(kStartFilling) +
                          identity_pragmas(kUserVersion)); !made) {
    return made;
  }
  {
    auto built_at = db.prepare("INSERT INTO meta(key, value) VALUES ('built_at', ?1)");
    if (!built_at) return common::err(built_at.error());
    if (auto row = built_at->bind(1, std::to_string(now_ms())).run(); !row) return row;
  }  // the statement is finished before the commit
  if (auto row = db.exec("INSERT INTO meta(key, value) SELECT 'sqlite_version', sqlite_version()"); !row) return row;
  return tx.commit();
}

std::filesystem::path vectors_path(const std::filesystem::path& index_path) {
  return index_path.parent_path() / kVectorsFileName;
}

// Creates "vectors.sqlite" with its schema unless a file of that name exists, which is left alone.
// An empty file is no database the program made (a first start killed at once leaves one): it is
// made again.
Stored<void> ensure_vectors(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    if (auto removed = remove_if_present(path); !removed) return removed;
  }
  auto created = create_private_file(path, O_EXCL);
  if (!created) {
    if (created.error().code == EEXIST) return {};
    return created;
  }
  auto db = Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  Sql<void> batch = db ? db->exec("BEGIN; " + std::string(kVectorsSchema) + " " + identity_pragmas(kVectorsVersion) +
                                  " COMMIT;")
                       : Sql<void>(common::err(db.error()));
  if (!batch) {
    if (db) *db = Db();  // close before deleting
    ::unlink(path.c_str());
    return common::err(sql_failure(batch.error()));
  }
  return {};
}

}  // namespace

// --- Store ------------------------------------------------------------------------------------

std::string_view opened_name(Opened opened) {
  switch (opened) {
    case Opened::created: return "created";
    case Opened::kept: return "kept";
    case Opened::upgraded: return "upgraded";
    case Opened::wrong_application: return "wrong_application";
    case Opened::wrong_version: return "wrong_version";
    case Opened::damaged: return "damaged";
    case Opened::not_a_database: return "not_a_database";
  }
  return "damaged";
}

Reader::Reader(Db db, std::optional<Db> helper, std::shared_ptr<std::atomic<int>> live)
    : db_(std::move(db)), helper_(std::move(helper)), counter_(std::move(live)), live_(counter_.get()) {}

Store::Store(std::filesystem::path path, Db db)
    : path_(std::move(path)), db_(std::move(db)), live_readers_(std::make_shared<std::atomic<int>>(0)) {}

Stored<std::pair<Store, Opened>> Store::open(const std::filesystem::path& index_path) {
  if (index_path.filename() != kIndexFileName) return common::err(StoreError{StoreError::Kind::bad_name});
  if (auto made = make_folders(index_path.parent_path()); !made) return common::err(made.error());

  Opened opened = Opened::created;
  struct stat st{};
  if (::stat(index_path.c_str(), &st) == 0 && st.st_size > 0) {
    auto db = Db::open(index_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!db) return common::err(sql_failure(db.error()));
    auto found = check_existing(*db);
    if (!found) return common::err(sql_failure(found.error()));
    if (!*found || **found == Opened::upgraded) {
      const Opened kept = *found ? Opened::upgraded : Opened::kept;
      auto settings = db->exec(kConnectionSettings);
      if (settings) settings = db->exec(std::string(kMeetingTextSchema) + std::string(kLeftOutSchema));
      if (settings && kept == Opened::upgraded) settings = read_again(*db);
      if (settings) {
        if (auto vectors = ensure_vectors(vectors_path(index_path)); !vectors) return common::err(vectors.error());
        return std::pair(Store(index_path, std::move(*db)), kept);
      }
      if (!settings.error().damaged()) return common::err(sql_failure(settings.error()));
      found = std::optional(Opened::damaged);
    }
    opened = **found;
  }

  auto db = remade(index_path);
  if (!db) return common::err(db.error());
  if (auto vectors = ensure_vectors(vectors_path(index_path)); !vectors) {
    return common::err(vectors.error());
  }
  return std::pair(Store(index_path, std::move(*db)), opened);
}

Sql<void> Store::give_back_free_pages(const std::function<bool()>& stop) {
  const sql::StopPolls polls(db_, stop);
  for (std::int64_t before = -1; !stop();) {
    auto free = pragma_int(db_, "PRAGMA freelist_count");
    if (!free) return common::err(free.error());
    auto pages = pragma_int(db_, "PRAGMA page_count");
    if (!pages) return common::err(pages.error());
    // A file made without incremental vacuum gives nothing back: the count stays.
    if (*free == 0 || *free == before || (before < 0 && *free * kFreeShareDivisor <= *pages)) return {};
    before = *free;
    auto step = db_.exec("PRAGMA incremental_vacuum(" + std::to_string(kVacuumStep) + ")");
    if (!step && !stop()) return step;
  }
  return {};
}

Sql<void> Store::merge_segments(const std::function<bool()>& stop) {
  // A step is also interrupted: one that is cut short leaves the merge where the last step left it.
  const sql::StopPolls polls(db_, stop);
  for (const std::string_view table : kFullTextTables) {
    const std::string name(table);
    if (stop()) return {};
    auto segments = pragma_int(db_, "SELECT count(DISTINCT segid) FROM " + name + "_idx");
    if (!segments) return stop() ? Sql<void>() : Sql<void>(common::err(segments.error()));
    if (*segments <= kMostSegments) continue;
    // The first step, given a negative size, puts every segment on one level; the steps after it
    // carry that merge on until one finds nothing left to merge (it changes fewer than two rows).
    for (int step = -kMergeStep; !stop(); step = kMergeStep) {
      const std::int64_t before = db_.total_changes();
      const std::string merge = "INSERT INTO " + name + "(" + name + ", rank) VALUES ('merge', " + std::to_string(step) + ")";
      if (auto merged = db_.exec(merge); !merged) return stop() ? Sql<void>() : merged;
      if (db_.total_changes() - before < 2) break;
    }
  }
  return {};
}

Sql<void> Store::merge_step(const std::function<bool()>& stop) {
  const sql::StopPolls polls(db_, stop);
  for (const std::string_view table : kFullTextTables) {
    const std::string name(table);
    const std::string merge = "INSERT INTO " + name + "(" + name + ", rank) VALUES ('merge', " + std::to_string(kMergeStep) + ")";
    if (auto merged = db_.exec(merge); !merged) return stop() ? Sql<void>() : merged;
  }
  return {};
}

Sql<void> Store::compact_emptied() { return db_.exec("PRAGMA auto_vacuum=INCREMENTAL; VACUUM;"); }

Sql<void> Store::refresh_statistics() {
  sql::Transaction tx(db_);
  if (auto begun = tx.begin(); !begun) return begun;
  if (auto measured = db_.exec(kRefreshStatistics); !measured) return measured;
  return tx.commit();
}

namespace {

Sql<Db> open_reader(const std::filesystem::path& path) {
  auto db = Db::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return common::err(db.error());
  // Searches read a large share of the file at random: mapped, its pages are read in place
  // instead of through the connection's small page cache.
  if (auto mapped = db->exec(kReaderSettings); !mapped) return common::err(mapped.error());
  return db;
}

}  // namespace

Sql<Reader> Store::reader(Helper helper) {
  auto db = open_reader(path_);
  if (!db) return common::err(db.error());
  std::optional<Db> second;
  if (helper == Helper::one) {
    auto opened = open_reader(path_);
    if (!opened) return common::err(opened.error());
    second.emplace(std::move(*opened));
  }
  live_readers_->fetch_add(1);
  return Reader(std::move(*db), std::move(second), live_readers_);
}

Stored<void> Store::remake() {
  if (live_readers_->load() != 0) return common::err(StoreError{StoreError::Kind::readers_open});
  auto memory = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                         SQLITE_OPEN_NOMUTEX);
  if (!memory) return common::err(sql_failure(memory.error()));
  db_ = std::move(*memory);  // the old writer connection closes here
  auto db = remade(path_);
  if (!db) return common::err(db.error());
  db_ = std::move(*db);
  return {};
}

// "PRAGMA quick_check" must answer exactly one row "ok".
Sql<bool> check(Db& db) {
  auto stmt = db.prepare("PRAGMA quick_check");
  if (!stmt) return common::err(stmt.error());
  int rows = 0;
  bool ok = false;
  auto checked = stmt->each([&](Stmt& row) -> Sql<void> {
    ++rows;
    ok = row.text_view(0) == "ok";
    return {};
  });
  if (!checked) return common::err(checked.error());
  return rows == 1 && ok;
}

Sql<bool> filling(Db& db) {
  auto stmt = db.prepare("SELECT 1 FROM meta WHERE key = 'filling'");
  if (!stmt) return common::err(stmt.error());
  auto row = stmt->step();
  if (!row) return common::err(row.error());
  return *row;
}

Sql<std::int64_t> passage_count(Db& db) {
  // FTS5's "averages" record (rowid 1 of the %_data table) starts with the table's row count as
  // a SQLite varint; it is missing or empty until the first passage is added.
  auto stmt = db.prepare("SELECT block FROM passages_word_data WHERE id = 1");
  if (!stmt) return common::err(stmt.error());
  auto row = stmt->step();
  if (!row) return common::err(row.error());
  if (!*row) return 0;
  const std::string_view block = stmt->blob(0);
  if (block.empty()) return 0;
  std::size_t at = 0;
  const auto count = sql::read_varint(block, at);
  if (!count) return common::err(sql::Error{SQLITE_CORRUPT, "the word index's row count is cut short"});
  return static_cast<std::int64_t>(*count);
}

Stored<Db> remade(const std::filesystem::path& index_path) {
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    if (auto removed = remove_if_present(side(index_path, suffix)); !removed) {
      return common::err(removed.error());
    }
  }
  if (auto created = create_private_file(index_path, O_TRUNC); !created) return common::err(created.error());

  auto db = Db::open(index_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return common::err(sql_failure(db.error()));
  if (auto settings = db->exec(std::string(kNewFileSettings) + std::string(kConnectionSettings)); !settings) {
    return common::err(sql_failure(settings.error()));
  }

  if (auto schema = create_schema(*db); !schema) return common::err(sql_failure(schema.error()));
  return std::move(*db);
}

std::filesystem::path side(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += std::string(suffix);
  return out;
}

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace store
