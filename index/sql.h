#pragma once

// The thin RAII layer over SQLite that every part of the index program uses: connections,
// prepared statements, errors as values and the one transaction guard.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.h"

namespace sql {

// A SQLite failure: the extended result code and SQLite's message.
struct Error {
  int code = SQLITE_ERROR;
  std::string message;

  int primary() const { return code & 0xff; }
  // The database file is damaged or is no database at all.
  bool damaged() const { return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB; }
};

template <class T>
using Sql = common::Result<T, Error>;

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
  // Binds the bytes as a blob, which compares with other blobs byte by byte.
  Stmt& bind_blob(int index, std::string_view bytes);
  // Passes a pointer that only functions asking for the same `type` can read; it must outlive
  // the statement's run.
  Stmt& bind_pointer(int index, void* pointer, const char* type);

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
        outcome = common::err(row.error());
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
  // The column's bytes (empty for NULL); valid until the next step or reset.
  std::string_view blob(int column) const;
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
  // Rows changed by every statement of this connection so far.
  std::int64_t total_changes() const;
  // Copies the whole log into the database file and cuts the log to zero bytes, so that the next
  // start has no log to read. Gives up at once (false) while another connection writes or reads
  // through the log.
  Sql<bool> empty_log();
  sqlite3* handle() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// While it lives, every statement of the connection asks `stop` every kStepsBetweenPolls of
// SQLite's steps and is interrupted at a yes. It goes before the connection does.
class StopPolls {
 public:
  static constexpr int kStepsBetweenPolls = 1000;

  StopPolls(Db& db, std::function<bool()> stop);
  ~StopPolls();
  StopPolls(const StopPolls&) = delete;
  StopPolls& operator=(const StopPolls&) = delete;

 private:
  static int poll(void* self);

  Db& db_;
  std::function<bool()> stop_;
};

// The last error of a connection as a value.
Error last_error(sqlite3* db, int rc);

// The connection's FTS5 interface (for its tokenizers and auxiliary functions).
Sql<fts5_api*> fts5(Db& db);

// Reads one SQLite varint (as FTS5 writes its records) at `at` and moves past it; nothing when
// the bytes end inside it. Inline: a list read from a full-text segment reads two a row.
inline std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 9 && at < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The state of the file that a connection's open read transaction reads, for another connection to
// the same file (in WAL mode) to read as well: what the writer commits after it is seen by neither.
class Snapshot {
 public:
  // Taken on the connection's own thread, inside a read transaction that has read something.
  static Sql<Snapshot> of(Db& db);

 private:
  friend class Transaction;
  struct Free {
    void operator()(sqlite3_snapshot* snapshot) const { sqlite3_snapshot_free(snapshot); }
  };
  std::unique_ptr<sqlite3_snapshot, Free> snapshot_;
};

// One transaction: rolled back when the guard goes unless it was committed. Declare it before the
// statements it covers, so that every statement is finished before the transaction ends.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Sql<void> begin();
  // Begins a read transaction that reads the snapshot's state. Fails where that state is gone
  // (the log was started anew since) or the file is not in WAL mode.
  Sql<void> begin_at(const Snapshot& snapshot);
  Sql<void> commit();

 private:
  Db& db_;
  bool open_ = false;
};

}  // namespace sql
