#pragma once

// The index databases: "meetings.sqlite" (the index) and "vectors.sqlite" beside it, their checks at
// start, their (re-)creation, the writer connection and the read connections, and the schema.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "index/sql.h"

namespace store {

// How `Store::open` found the database.
enum class Opened { created, kept, upgraded, wrong_application, wrong_version, damaged, not_a_database };

std::string_view opened_name(Opened opened);

struct StoreError {
  enum class Kind { sql, file, bad_name, readers_open };
  Kind kind;
  int code = 0;  // the SQLite result code or the errno value
};

template <class T>
using Stored = common::Result<T, StoreError>;

// Identity of both databases: "ZEML" read as a big-endian 32-bit integer, and the schema version.
// An index of another version is made anew and filled by the next scan: version 2 cuts Chinese and
// Japanese text into pairs of characters (see word_tokenizer.h). Version 3 tells UTF-16 text
// without a byte-order mark and keeps a meeting whose files cannot all be read, and records which
// files it leaves out: an index of version 2 is kept (`Opened::upgraded`), but every meeting in it
// is read again by the next scan, since what version 2 wrote of such files is wrong and untold.
inline constexpr std::int64_t kApplicationId = 1514491212;
inline constexpr std::int64_t kUserVersion = 3;
inline constexpr std::int64_t kReadAgainVersion = 2;
inline constexpr std::int64_t kVectorsVersion = 1;
inline constexpr std::string_view kIndexFileName = "meetings.sqlite";
inline constexpr std::string_view kVectorsFileName = "vectors.sqlite";

// Written with the schema and again by a rebuild. A full-text index merges its segments a level at
// a time once the level holds 16 (not 4: each passage's entries are written fewer times), and
// never inside the transaction that writes a meeting: such a merge rewrites whole levels in one
// transaction, which on a first scan of thousands of meetings grew the log by gigabytes. The scan
// merges in steps of their own between folders instead (Store::merge_step); a level of 64
// segments, which those steps never leave, would still be merged at once.
inline constexpr std::string_view kMergeSettings =
    "INSERT INTO passages_word(passages_word, rank) VALUES ('automerge', 0); "
    "INSERT INTO passages_word(passages_word, rank) VALUES ('usermerge', 16); "
    "INSERT INTO passages_word(passages_word, rank) VALUES ('crisismerge', 64); "
    "INSERT INTO passages_fuzzy(passages_fuzzy, rank) VALUES ('automerge', 0); "
    "INSERT INTO passages_fuzzy(passages_fuzzy, rank) VALUES ('usermerge', 16); "
    "INSERT INTO passages_fuzzy(passages_fuzzy, rank) VALUES ('crisismerge', 64);";

// How the word table tokenizes its text and which prefixes it indexes: search reads the snippets
// of the passages it shows from a table of their own made alike (the schema's word table holds
// these very words).
inline constexpr std::string_view kWordTableOptions = "tokenize='zemly_words remove_diacritics 0', prefix='2 3'";

// What the near step needs to know of each meeting's text without reading it: whether the
// trigram index folds all its characters as search does (see search::FoldCheck), and the most
// characters of its longest word run. The scan writes a meeting's row with its passages. Made
// with the schema and whenever a file is opened: a file written before it gets an empty record,
// and a meeting without a row is one whose text the near step reads. It takes the place of the
// fold_apart record of earlier files.
inline constexpr std::string_view kMeetingTextSchema =
    "DROP TABLE IF EXISTS fold_apart; "
    "CREATE TABLE IF NOT EXISTS meeting_text (meeting_id TEXT PRIMARY KEY REFERENCES meetings(id), "
    "folds_alike INTEGER NOT NULL, longest_run INTEGER NOT NULL) WITHOUT ROWID;";

// The text files that a meeting's rows hold none or only a part of, and why (folder::LeftOut),
// so that every scan can tell them while their folders stay unchanged. Made with the schema and
// whenever a file is opened; a file written before it knows of none until its folders change.
inline constexpr std::string_view kLeftOutSchema =
    "CREATE TABLE IF NOT EXISTS left_out (meeting_id TEXT NOT NULL REFERENCES meetings(id), "
    "file TEXT NOT NULL, reason TEXT NOT NULL, PRIMARY KEY (meeting_id, file)) WITHOUT ROWID;";

// While the index is being filled anew (a new file, one made again in place of a damaged one or
// one of another version, or one a rebuild emptied) its meta table holds the row 'filling', until
// a scan has read every folder: until then its answers miss the meetings not read yet.
inline constexpr std::string_view kStartFilling = "INSERT OR REPLACE INTO meta (key, value) VALUES ('filling', '1');";
inline constexpr std::string_view kFilled = "DELETE FROM meta WHERE key = 'filling';";

// Whether the index is being filled anew (see kStartFilling), as the connection reads it.
sql::Sql<bool> filling(sql::Db& db);

// A read connection, and where it was asked for, a second one to the same file for a thread of
// its user's to read through at the same time (see search::search); closing it (destroying it)
// lowers the store's count of live readers.
class Reader {
 public:
  Reader(sql::Db db, std::optional<sql::Db> helper, std::shared_ptr<std::atomic<int>> live);
  Reader(Reader&&) = default;
  Reader& operator=(Reader&&) = default;
  ~Reader() = default;

  sql::Db& db() { return db_; }
  // The second connection; none unless it was asked for.
  sql::Db* helper() { return helper_ ? &*helper_ : nullptr; }

 private:
  struct Lower {
    void operator()(std::atomic<int>* live) const { live->fetch_sub(1); }
  };
  sql::Db db_;
  std::optional<sql::Db> helper_;
  std::shared_ptr<std::atomic<int>> counter_;  // keeps the counter alive as long as the reader
  std::unique_ptr<std::atomic<int>, Lower> live_;
};

// The writer connection of the index and the count of read connections still open.
class Store {
 public:
  // Checks, and if need be re-creates, the index at this path; makes sure of "vectors.sqlite".
  static Stored<std::pair<Store, Opened>> open(const std::filesystem::path& index_path);

  // Refreshes the query planner's figures of the program's own tables; it reads a few pages of
  // every table, so the writer runs it after start instead of on the way to the first answer.
  sql::Sql<void> refresh_statistics();

  // Gives the file's free pages back to the file system once they are more than a tenth of it. A
  // file made before incremental vacuum keeps them until a rebuild switches it over. `stop` is
  // asked between steps and during each: a step cut short keeps its pages free for the next time.
  sql::Sql<void> give_back_free_pages(const std::function<bool()>& stop);

  // Merges each full-text index into one segment once it holds more than a few: a search looks up
  // every term in every segment, and a scan leaves one segment per meeting it wrote until the
  // automatic merges gather them. Each step is a transaction of its own, so the log stays small;
  // `stop` is asked between steps and during each.
  sql::Sql<void> merge_segments(const std::function<bool()>& stop);

  // One step of merging, run by the scan after each folder it wrote: each full-text index merges
  // up to a few megabytes of a level that holds 16 segments, in a transaction of its own, and goes
  // on from there at the next step. A step does more than a folder adds, so the levels never grow
  // past 16, and the log never holds more than one step. A step that `stop` interrupts leaves the
  // merge where the step before left it.
  sql::Sql<void> merge_step(const std::function<bool()>& stop);

  // Run by a rebuild once it has emptied every table: a full VACUUM of the empty tables costs
  // little, gives back every page and switches an older file over to incremental vacuum.
  sql::Sql<void> compact_emptied();

  // Opens a new read connection; with `Helper::one`, a second one beside it.
  enum class Helper { none, one };
  sql::Sql<Reader> reader(Helper helper = Helper::none);

  // Re-creates the database files in place of a damaged database. Fails while readers are open;
  // after another failure the store holds a connection to an empty in-memory database.
  Stored<void> remake();

  sql::Db& db() { return db_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Store(std::filesystem::path path, sql::Db db);

  std::filesystem::path path_;
  sql::Db db_;
  std::shared_ptr<std::atomic<int>> live_readers_;
};

// The whole-file check, on any connection to the index: true when "PRAGMA quick_check" finds
// nothing wrong. It reads every page, full-text indexes included (see check.h).
sql::Sql<bool> check(sql::Db& db);

// The number of passages, from the row count that the word index keeps (the scan adds and
// deletes every passage there too): one page read instead of a walk over every passage.
sql::Sql<std::int64_t> passage_count(sql::Db& db);


// Deletes and re-creates "meetings.sqlite" with its schema; answers the new writer connection.
Stored<sql::Db> remade(const std::filesystem::path& index_path);

// The path with a suffix such as "-wal" or "-shm" appended to its file name.
std::filesystem::path side(const std::filesystem::path& path, std::string_view suffix);

// Milliseconds since the Unix epoch; 0 when the clock lies before it.
std::int64_t now_ms();

}  // namespace store
