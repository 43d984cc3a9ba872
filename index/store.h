#pragma once

// The index databases: "meetings.sqlite" (the index) and "vectors.sqlite" beside it, their checks at
// start, their (re-)creation, the writer connection and the read connections, and the schema.
// Also the thin RAII layer over SQLite that every module of the index program uses.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "index/result.h"

namespace store {

// A SQLite failure: the extended result code and SQLite's message.
struct SqlError {
  int code = SQLITE_ERROR;
  std::string message;

  int primary() const { return code & 0xff; }
  // The database file is damaged or is no database at all.
  bool damaged() const { return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB; }
};

template <class T>
using Sql = result::Result<T, SqlError>;

// One prepared statement. Bind errors are kept and reported by the next step.
class Stmt {
 public:
  Stmt() = default;

  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, std::nullopt_t);
  Stmt& bind(int index, const std::optional<std::string>& text);
  Stmt& bind(int index, const std::optional<std::int64_t>& value);

  // Steps once: true when a row is ready, false when the statement is done.
  Sql<bool> step();
  // Steps to the end, ignoring rows; then resets the statement for another use.
  Sql<void> run();
  // Steps through every row, calling `on_row(*this)` while the row is current; stops at the first
  // error of a step or, when `on_row` answers an Sql<void>, of `on_row`. The statement is reset
  // afterwards either way.
  template <class F>
  Sql<void> each(F&& on_row) {
    Sql<void> outcome;
    for (;;) {
      auto row = step();
      if (!row) {
        outcome = result::err(row.error());
        break;
      }
      if (!*row) break;
      if constexpr (std::is_void_v<std::invoke_result_t<F&, Stmt&>>) {
        on_row(*this);
      } else {
        outcome = on_row(*this);
        if (!outcome) break;
      }
    }
    reset();
    return outcome;
  }
  // Makes the statement ready to run again and clears its bindings.
  void reset();

  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  // The column's text (empty for NULL); valid until the next step or reset.
  std::string_view text_view(int column) const;
  std::string text(int column) const { return std::string(text_view(column)); }
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;

 private:
  friend class Db;
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  Stmt(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  void note_bind(int rc);

  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  sqlite3* db_ = nullptr;
  int bind_error_ = SQLITE_OK;
};

// One connection.
class Db {
 public:
  Db() = default;

  // Opens with these sqlite3_open_v2 flags and sets the busy timeout of 5 s.
  static Sql<Db> open(const std::filesystem::path& path, int flags);

  // Runs one or more statements, ignoring their rows.
  Sql<void> exec(std::string_view sql);
  Sql<Stmt> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  sqlite3* handle() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// The last error of a connection as a value.
SqlError last_error(sqlite3* db, int rc);

// How `Store::open` found the database.
enum class Opened { created, kept, wrong_application, wrong_version, damaged, not_a_database };

std::string_view opened_name(Opened opened);

struct StoreError {
  enum class Kind { sql, file, bad_name, readers_open };
  Kind kind;
  int code = 0;  // the SQLite result code or the errno value
};

template <class T>
using Stored = result::Result<T, StoreError>;

// Identity of both databases: "ZEML" read as a big-endian 32-bit integer, and the schema version.
inline constexpr std::int64_t kApplicationId = 1514491212;
inline constexpr std::int64_t kUserVersion = 1;
inline constexpr std::string_view kIndexFileName = "meetings.sqlite";
inline constexpr std::string_view kVectorsFileName = "vectors.sqlite";

// A read connection; closing it (destroying it) lowers the store's count of live readers.
class Reader {
 public:
  Reader(Db db, std::shared_ptr<std::atomic<int>> live);
  Reader(Reader&&) = default;
  Reader& operator=(Reader&&) = default;
  ~Reader() = default;

  Db& db() { return db_; }

 private:
  struct Lower {
    void operator()(std::atomic<int>* live) const { live->fetch_sub(1); }
  };
  Db db_;
  std::shared_ptr<std::atomic<int>> counter_;  // keeps the counter alive as long as the reader
  std::unique_ptr<std::atomic<int>, Lower> live_;
};

// The writer connection of the index and the count of read connections still open.
class Store {
 public:
  // Checks, and if need be re-creates, the index at this path; makes sure of "vectors.sqlite".
  static Stored<std::pair<Store, Opened>> open(const std::filesystem::path& index_path);

  // Opens a new read connection.
  Sql<Reader> reader();

  // Re-creates the database files in place of a damaged database. Fails while readers are open;
  // after another failure the store holds a connection to an empty in-memory database.
  Stored<void> remake();

  Db& db() { return db_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Store(std::filesystem::path path, Db db);

  std::filesystem::path path_;
  Db db_;
  std::shared_ptr<std::atomic<int>> live_readers_;
};

// Deletes and re-creates "meetings.sqlite" with its schema; answers the new writer connection.
Stored<Db> remade(const std::filesystem::path& index_path);

// The path with a suffix such as "-wal" or "-shm" appended to its file name.
std::filesystem::path side(const std::filesystem::path& path, std::string_view suffix);

// Milliseconds since the Unix epoch; 0 when the clock lies before it.
std::int64_t now_ms();

}  // namespace store
