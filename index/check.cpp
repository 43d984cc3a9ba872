/*
 * Decides whether the index file is due for a whole-file check and runs that check on a thread of
 * its own. The bookkeeping rests on two rows of the meta table, read and changed in one
 * transaction at start. The thread owns its reader, watches a shared stop flag, and reports back
 * only after closing the reader; stopping sets the flag and joins the thread.
 */
#include "index/check.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "index/state.h"

namespace check {

namespace {

// Test builds can hold the check, its read of the file begun, until a file exists: to show that
// nothing waits for it.
void wait_for_test_gate(sql::Db& db, const std::atomic<bool>& stopping) {
#if ZEMLY_TEST_BUILD
  const char* gate = std::getenv("ZEMLY_TEST_INDEX_CHECK_GATE");
  // BEGIN alone takes no read lock in SQLite; the SELECT after it does.
  if (gate == nullptr || !db.exec("BEGIN; SELECT count(*) FROM meta;")) return;
  while (!stopping && !std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
  (void)db, (void)stopping;
#endif
}

}  // namespace

namespace runs {

sql::Sql<bool> start(sql::Db& db, std::int64_t now_ms) {
  sql::Transaction tx(db);
  if (auto begun = tx.begin(); !begun) return common::err(begun.error());
  // The delete must come before the insert: it looks for a mark left by the run before, and would
  // otherwise find the one set here.
  auto cut_off = db.exec(
      "DELETE FROM meta WHERE key = 'checked_at' AND EXISTS (SELECT 1 FROM meta WHERE key = 'running'); "
      "INSERT OR REPLACE INTO meta (key, value) VALUES ('running', '1');");
  if (!cut_off) return common::err(cut_off.error());
  auto last = db.prepare("SELECT value FROM meta WHERE key = 'checked_at'");
  if (!last) return common::err(last.error());
  auto row = last->step();
  if (!row) return common::err(row.error());
  const auto at = *row ? state::parse_int64(last->text_view(0)) : std::nullopt;
  // A check 8 days old is due and one 6 days old is not; a value that does not parse counts as no
  // check at all.
  const bool due = !at || *at > now_ms || now_ms - *at > kCheckEveryMs;
  last->reset();
  if (auto committed = tx.commit(); !committed) return common::err(committed.error());
  return due;
}

sql::Sql<void> checked(sql::Db& db, std::int64_t now_ms) {
  auto stmt = db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('checked_at', ?1)");
  if (!stmt) return common::err(stmt.error());
  stmt->bind(1, std::to_string(now_ms));
  return stmt->run();
}

sql::Sql<void> end(sql::Db& db) { return db.exec("DELETE FROM meta WHERE key = 'running'"); }

}  // namespace runs

void Background::start(store::Reader reader, std::function<void(bool)> on_end) {
  // Assigning to a thread that is still joinable ends the program, so an earlier check is joined
  // first; only then may the flag be cleared.
  stop();
  stopping_ = false;
  thread_ = std::thread([this, reader = std::move(reader), on_end = std::move(on_end)]() mutable {
    body(std::move(reader), on_end);
  });
}

void Background::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void Background::body(store::Reader reader, const std::function<void(bool)>& on_end) {
  std::optional<store::Reader> open(std::move(reader));
  wait_for_test_gate(open->db(), stopping_);
  if (stopping_) return;
  const auto began = std::chrono::steady_clock::now();
  // Calling the lambda at once ends the polls with the check, before the connection they refer to
  // is closed.
  const auto sound = [&] {
    // The check is interrupted once it is stopped.
    const sql::StopPolls polls(open->db(), [this] { return stopping_.load(); });
    // Each page is read once: through a mapping it would only stay resident.
    auto unmapped = open->db().exec("PRAGMA mmap_size=0");
    return unmapped ? store::check(open->db()) : sql::Sql<bool>(common::err(unmapped.error()));
  }();
  open.reset();  // closed before anyone re-creates the files
  // A stopped check returns here, before its interruption could be logged or reported as a result.
  if (stopping_) return;
  const bool damaged = sound ? !*sound : sound.error().damaged();
  if (damaged) {
    state::log("check found damage");
  } else if (!sound) {
    state::log("check error " + sound.error().message);
  } else {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    state::log("check ok ms=" + std::to_string(ms.count()));
  }
  on_end(damaged);
}

}  // namespace check
