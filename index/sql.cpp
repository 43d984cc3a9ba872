/*
 * Wraps SQLite connections, statements, transactions and snapshots so that SQLite's failures come
 * back as Sql values. Db::open readies a connection, word tokenizer included, and Db::prepare
 * makes statements from it; a Stmt holds back a bind error until step reports it, and run ends
 * with a reset so that the statement can be bound anew. Stmt, StopPolls and Transaction refer to
 * the connection without owning it. Snapshot::of takes the state one connection reads, and
 * Transaction::begin_at opens it on another.
 */
#include "index/sql.h"

#include "index/word_tokenizer.h"

namespace sql {

namespace {

// How long a call waits for another connection's lock before it answers SQLITE_BUSY; empty_log
// suspends this wait for its checkpoint.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

// --- Stmt -------------------------------------------------------------------------------------

void Stmt::note_bind(int rc) {
  // The first failure is kept, so in a chain of binds later results do not hide it.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
  // before the statement runs.
  note_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::bind_blob(int index, std::string_view bytes) {
  note_bind(sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::bind_pointer(int index, void* pointer, const char* type) {
  // No destructor is passed, so the pointed-to object stays the caller's to free.
  note_bind(sqlite3_bind_pointer(stmt_.get(), index, pointer, type, nullptr));
  return *this;
}

Stmt& Stmt::bind(int index, std::nullopt_t) {
  note_bind(sqlite3_bind_null(stmt_.get(), index));
  return *this;
}

Stmt& Stmt::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, std::nullopt);
}

Stmt& Stmt::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

Sql<bool> Stmt::step() {
  // Reporting the bind error here keeps the statement from running with a parameter missing. The
  // message comes from the code alone, because the connection's own message may belong to a later
  // call.
  if (bind_error_ != SQLITE_OK) {
    int rc = bind_error_;
    bind_error_ = SQLITE_OK;
    return common::err(Error{rc, sqlite3_errstr(rc)});
  }
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return common::err(last_error(db_, rc));
}

Sql<void> Stmt::run() {
  for (;;) {
    auto row = step();
    if (!row) {
      // The error is already held in `row`, so the reset cannot disturb it.
      reset();
      return common::err(row.error());
    }
    if (!*row) break;
  }
  reset();
  return {};
}

void Stmt::reset() {
  // sqlite3_reset keeps the bindings, hence the separate clearing: a parameter not bound again
  // reads as NULL and not as the previous run's value. The result of sqlite3_reset only repeats a
  // failure of the last step, which step has already reported.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bind_error_ = SQLITE_OK;
}

bool Stmt::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

std::int64_t Stmt::int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

double Stmt::real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::string_view Stmt::blob(int column) const {
  const void* bytes = sqlite3_column_blob(stmt_.get(), column);
  // SQLite also gives a null pointer for a blob of zero length, so here it looks the same as NULL;
  // is_null tells them apart.
  if (bytes == nullptr) return {};
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

std::string_view Stmt::text_view(int column) const {
  // The text is fetched before its length, because this call may convert the value to UTF-8 and
  // sqlite3_column_bytes then counts the converted bytes.
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

std::optional<std::string> Stmt::optional_text(int column) const {
  // Without this test a NULL would read as an empty text; optional_int64 needs the same test, as a
  // NULL would read as 0 there.
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Stmt::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

// --- Db ---------------------------------------------------------------------------------------

Error last_error(sqlite3* db, int rc) {
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  // The connection's code is used only when it refines rc. With rc 5 (SQLITE_BUSY) and a
  // connection at 517 (SQLITE_BUSY_SNAPSHOT), the low bytes agree and 517 is kept; a connection
  // whose low byte differs speaks of something else, and rc stays.
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The message is copied into the Error, as SQLite may overwrite its buffer at the next call on
  // the connection.
  return {code, message != nullptr ? message : ""};
}

Sql<Db> Db::open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  Db db;
  // SQLite usually hands out a handle even when opening fails, and it must be closed. Taking
  // ownership before rc is tested covers that, and the handle still lives while last_error reads
  // it.
  db.db_.reset(raw);
  if (rc != SQLITE_OK) return common::err(last_error(raw, rc));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // The index's word table is tokenized by a tokenizer of the program's own, which every
  // connection must know before it touches the table. Finding FTS5 reads the file's schema: a file
  // that is no sound database is still opened, so that its opener can tell what it is (and make it
  // anew, on a connection that gets the tokenizer).
  auto api = fts5(db);
  // A connection returned for a damaged file has no word tokenizer registered. Any other failure
  // closes the connection and is passed on.
  if (!api) return api.error().damaged() ? Sql<Db>(std::move(db)) : Sql<Db>(common::err(api.error()));
  if (rc = search::register_word_tokenizer(*api); rc != SQLITE_OK) return common::err(last_error(raw, rc));
  return db;
}

Sql<void> Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return common::err(last_error(db_.get(), rc));
  return {};
}

Sql<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The flag tells SQLite that the statement will be kept and reused. As no tail pointer is asked
  // for, text after the first statement is ignored; exec is the way to run several.
  int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return common::err(last_error(db_.get(), rc));
  }
  return Stmt(raw, db_.get());
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

std::int64_t Db::total_changes() const { return sqlite3_total_changes64(db_.get()); }

Sql<bool> Db::empty_log() {
  // With no busy timeout the checkpoint gives up at once instead of waiting 5 seconds. The usual
  // timeout is restored before the result is examined, so each return leaves it in place.
  sqlite3_busy_timeout(db_.get(), 0);
  int rc = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
  if (rc == SQLITE_BUSY) return false;
  if (rc != SQLITE_OK) return common::err(last_error(db_.get(), rc));
  return true;
}

// --- StopPolls -------------------------------------------------------------------------------

StopPolls::StopPolls(Db& db, std::function<bool()> stop) : db_(db), stop_(std::move(stop)) {
  // SQLite keeps the pointer to this object, which must therefore stay where it is. A connection
  // has one progress handler: a second StopPolls on it would replace the first, and the end of
  // either removes whichever is set.
  sqlite3_progress_handler(db_.handle(), kStepsBetweenPolls, &StopPolls::poll, this);
}

StopPolls::~StopPolls() { sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr); }

// A nonzero answer makes the running statement fail with SQLITE_INTERRUPT, which reaches the
// caller as an error of step or exec.
int StopPolls::poll(void* self) { return static_cast<StopPolls*>(self)->stop_() ? 1 : 0; }

// --- Snapshot ---------------------------------------------------------------------------------

Sql<Snapshot> Snapshot::of(Db& db) {
  sqlite3_snapshot* taken = nullptr;
  if (int rc = sqlite3_snapshot_get(db.handle(), "main", &taken); rc != SQLITE_OK) {
    return common::err(last_error(db.handle(), rc));
  }
  Snapshot snapshot;
  snapshot.snapshot_.reset(taken);
  return snapshot;
}

// --- Transaction ------------------------------------------------------------------------------

Transaction::~Transaction() {
  // A destructor cannot return an error, so the outcome of the rollback is dropped.
  if (open_) db_.exec("ROLLBACK");
}

Sql<void> Transaction::begin() {
  auto begun = db_.exec("BEGIN DEFERRED");
  open_ = begun.ok();
  return begun;
}

Sql<void> Transaction::begin_at(const Snapshot& snapshot) {
  // A deferred BEGIN does not read yet, so the state to read can still be chosen. If opening the
  // snapshot fails, open_ stays true and the destructor rolls the empty transaction back.
  if (auto begun = begin(); !begun) return begun;
  if (int rc = sqlite3_snapshot_open(db_.handle(), "main", snapshot.snapshot_.get()); rc != SQLITE_OK) {
    return common::err(last_error(db_.handle(), rc));
  }
  return {};
}

Sql<void> Transaction::commit() {
  auto done = db_.exec("COMMIT");
  // A failed COMMIT, for instance on a busy file, can leave the transaction open, to be tried
  // again or rolled back by the destructor. If SQLite has rolled it back itself, autocommit is on
  // again and nothing is left to undo.
  open_ = !done.ok() && !sqlite3_get_autocommit(db_.handle());
  return done;
}

Sql<fts5_api*> fts5(Db& db) {
  auto stmt = db.prepare("SELECT fts5(?1)");
  if (!stmt) return common::err(stmt.error());
  fts5_api* api = nullptr;
  // FTS5 writes its interface through this pointer while the statement steps. It does so only for
  // this exact type name; otherwise api stays null and the test below reports it.
  stmt->bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr");
  if (auto row = stmt->step(); !row) return common::err(row.error());
  if (api == nullptr || api->iVersion < 3) return common::err(Error{SQLITE_ERROR, "FTS5 is not available"});
  return api;
}

}  // namespace sql
