#pragma once

// The whole-file check of the index database. With the full-text indexes it reads every page of
// the file, which takes minutes on a year of meetings, so it runs after start on a thread and a
// read connection of its own: scans, searches and `status` never wait for it. It runs only when it
// is due (see Runs): a start every morning would otherwise read the whole file every morning.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "index/store.h"

namespace check {

// How long a file goes without a whole-file check at most, while the program starts now and then.
inline constexpr std::int64_t kCheckEveryMs = std::int64_t{7} * 24 * 60 * 60 * 1000;

// The record of runs and checks, in the meta table of the index: "running" while a run of the
// program has the file (deleted at a clean end), "checked_at" once a check found nothing wrong.
// The check is due when there is no "checked_at": the file is new, or the run before was cut off
// (killed, crashed, the machine lost power) and its mark was still there at this start, which
// drops "checked_at" until a check has passed; and when the last check is older than
// kCheckEveryMs (or lies ahead of the clock).
namespace runs {
// Marks this run as running; answers whether the check is due.
sql::Sql<bool> start(sql::Db& db, std::int64_t now_ms);
// A check found nothing wrong.
sql::Sql<void> checked(sql::Db& db, std::int64_t now_ms);
// The run ends cleanly.
sql::Sql<void> end(sql::Db& db);
}  // namespace runs

class Background {
 public:
  Background() = default;
  ~Background() { stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Checks the file through `reader` on a new thread; calls `on_end` there once the reader is
  // closed, with true when the file is damaged. A check that fails for another reason is logged.
  void start(store::Reader reader, std::function<void(bool damaged)> on_end);

  // Interrupts a check still running and waits until its connection is closed, so the database
  // files can be re-created. Nothing is reported for a stopped check.
  void stop();

 private:
  void body(store::Reader reader, const std::function<void(bool)>& on_end);

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace check
