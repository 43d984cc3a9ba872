// The vendored SQLite must carry what the index relies on: FTS5 with the trigram tokenizer
// folding diacritics, and the integrity checks of external-content tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

// Checks features of the linked SQLite library against in-memory databases, so no test leaves a
// file or sees another's data. Each feature test opens its own database, owned by a smart pointer
// that closes it through this deleter. Statements that must succeed go through one helper and
// single-number queries through another, and both report SQLite's message on failure.
struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

// EXPECT is used because ASSERT needs a function returning void.
Db open_memory() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  return Db(raw);
}

// A failed ASSERT leaves only this helper; the calling test runs on. The message is copied before
// SQLite's buffer is freed.
void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

int count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // Stays -1 when no row comes back, which no count(*) can equal.
  int n = -1;
  if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

// SQLite encodes its version as major * 1000000 + minor * 1000 + patch, so 3.45.0 is 3045000.
TEST(VendoredSqlite, IsAtLeast345) { EXPECT_GE(sqlite3_libversion_number(), 3045000); }

TEST(VendoredSqlite, TrigramFoldsDiacriticsAndCase) {
  Db db = open_memory();
  exec(db.get(), "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram remove_diacritics 1')");
  exec(db.get(), "INSERT INTO t(body) VALUES ('Café Müller'), ('plain text')");
  // The inner double quotes make the term an FTS5 string. It is cut into the trigrams caf and afe,
  // which match the indexed text only if its é was folded to e.
  EXPECT_EQ(count(db.get(), "SELECT count(*) FROM t WHERE t MATCH '\"cafe\"'"), 1);
  EXPECT_EQ(count(db.get(), "SELECT count(*) FROM t WHERE t MATCH '\"MULLER\"'"), 1);
  EXPECT_EQ(count(db.get(), "SELECT count(*) FROM t WHERE t MATCH '\"text\"'"), 1);
}

TEST(VendoredSqlite, ExternalContentIntegrityCheck) {
  Db db = open_memory();
  exec(db.get(), "CREATE TABLE c(id INTEGER PRIMARY KEY, body TEXT)");
  exec(db.get(), "CREATE VIRTUAL TABLE f USING fts5(body, content='c', content_rowid='id')");
  // The index does not follow its content table by itself, so the same row is put into both.
  exec(db.get(), "INSERT INTO c VALUES (1, 'alpha beta'); INSERT INTO f(rowid, body) VALUES (1, 'alpha beta')");
  // Writing to the column named after the table issues a command. This first check must pass, so
  // that the later failure can only come from the UPDATE.
  exec(db.get(), "INSERT INTO f(f, rank) VALUES ('integrity-check', 1)");
  // A content row changed behind the index's back is caught by the rank-1 form.
  exec(db.get(), "UPDATE c SET body = 'gamma' WHERE id = 1");
  char* err = nullptr;
  // Called directly because exec() would fail the test on the very error expected here.
  int rc = sqlite3_exec(db.get(), "INSERT INTO f(f, rank) VALUES ('integrity-check', 1)", nullptr, nullptr, &err);
  sqlite3_free(err);
  EXPECT_NE(rc, SQLITE_OK);
}

}  // namespace
