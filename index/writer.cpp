#include "index/writer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>
#include <string>

#include "index/check.h"
#include "index/folder.h"

namespace writer {

namespace {

using method::ErrorKind;
using state::Phase;

// Clears the job's progress and makes the index idle, unless it is unavailable for good.
void end_job(state::Shared& shared) {
  auto locked = shared.lock();
  locked->progress.reset();
  if (locked->state != Phase::unavailable) locked->state = Phase::idle;
}

void make_unavailable(state::Shared& shared) {
  auto locked = shared.lock();
  locked->state = Phase::unavailable;
  locked->progress.reset();
}

std::int64_t last_read_at(sql::Db& db) {
  auto stmt = db.prepare("SELECT value FROM meta WHERE key = 'last_read_at'");
  if (stmt) {
    auto row = stmt->step();
    if (row && *row) {
      if (auto value = state::parse_int64(stmt->text_view(0))) return *value;
    }
  }
  return store::now_ms();
}

std::int64_t meeting_count(sql::Db& db) {
  auto stmt = db.prepare("SELECT count(*) FROM meetings");
  if (!stmt) return 0;
  auto row = stmt->step();
  return row && *row ? stmt->int64(0) : 0;
}

void finish_report(store::Store& store, state::Shared& shared, const std::optional<state::Id>& id,
                   std::string_view job, const scan::ScanReport& report) {
  std::int64_t at = last_read_at(store.db());
  shared.lock()->last_scan = record(report, at, std::nullopt, std::nullopt);
  state::log(std::string(job) + " ok seen=" + std::to_string(report.seen) + " added=" + std::to_string(report.added) +
             " changed=" + std::to_string(report.changed) + " removed=" + std::to_string(report.removed) +
             " failed=" + std::to_string(report.failed) + " ms=" + std::to_string(report.ms));
  end_job(shared);
  if (job == "rebuild" || report.added + report.changed + report.removed > 0) {
    shared.notice("changed", {{"meetings", meeting_count(store.db())}});
  }
  if (id) shared.answer(*id, scan::to_json(report));
}

void finish_unreadable(state::Shared& shared, const std::optional<state::Id>& id, std::string_view job,
                       scan::Reason reason) {
  shared.lock()->last_scan = record(scan::ScanReport{}, store::now_ms(), "events_unreadable", reason);
  state::log(std::string(job) + " error events_unreadable reason=" + std::string(scan::reason_word(reason)));
  end_job(shared);
  if (id) shared.fail(*id, ErrorKind::events_unreadable, nlohmann::json{{"reason", scan::reason_word(reason)}});
}

// The connections other than the writer's: the query threads' and the whole-file check's. All
// are closed before the database files are re-created.
struct Readers {
  protocol::QueryQueues& queries;
  check::Background& check;
};

// Takes the read connections from the query threads: both have closed theirs once this returns.
void release_readers(protocol::QueryQueues& queries) {
  std::vector<std::future<void>> released;
  for (protocol::Queries* queue : {&queries.searches, &queries.status}) {
    std::promise<void> done;
    auto future = done.get_future();
    if (queue->send(protocol::Query{protocol::Query::Release{std::move(done)}})) released.push_back(std::move(future));
  }
  for (auto& future : released) future.wait();
}

// New read connections for the two query threads; none unless both open.
struct Fresh {
  store::Reader searches;
  store::Reader status;
};

std::optional<Fresh> open_readers(store::Store& store) {
  auto searches = store.reader(store::Store::Helper::one);
  if (!searches) return std::nullopt;
  auto status = store.reader();
  if (!status) return std::nullopt;
  return Fresh{std::move(*searches), std::move(*status)};
}

// Hands the query threads their connections to the files of `generation`, or none.
void install_readers(protocol::QueryQueues& queries, std::optional<Fresh> fresh, std::uint64_t generation) {
  std::optional<store::Reader> searches;
  std::optional<store::Reader> status;
  if (fresh) {
    searches = std::move(fresh->searches);
    status = std::move(fresh->status);
  }
  queries.searches.send(protocol::Query{protocol::Query::Install{std::move(searches), generation}});
  queries.status.send(protocol::Query{protocol::Query::Install{std::move(status), generation}});
}

// Re-creates a damaged database and hands the query threads new read connections (or none).
void remake(store::Store& store, state::Shared& shared, Readers& readers) {
  readers.check.stop();
  release_readers(readers.queries);
  std::optional<Fresh> fresh;
  if (store.remake()) fresh = open_readers(store);
  std::uint64_t generation = 0;
  {
    auto locked = shared.lock();
    generation = ++locked->generation;
    if (fresh) locked->opened = std::string(store::opened_name(store::Opened::damaged));
  }
  if (!fresh) make_unavailable(shared);
  install_readers(readers.queries, std::move(fresh), generation);
}

// A job that has had its answer ("started") fails: the client learns it from a notice, and
// `status` from `last_scan`.
void report_failure(state::Shared& shared, std::string_view job, ErrorKind kind) {
  std::string_view error = method::error_name(kind);
  shared.lock()->last_scan = record(scan::ScanReport{}, store::now_ms(), error, std::nullopt);
  state::log(std::string(job) + " error " + std::string(error));
  shared.notice("failed", {{"error", error}, {"job", job}});
}

void finish_damaged(store::Store& store, state::Shared& shared, Readers& readers, const std::optional<state::Id>& id,
                    std::string_view job) {
  // The writer's connection always belongs to the current files.
  const std::uint64_t generation = shared.lock()->generation;
  if (shared.damage(generation) == state::Damage::repair) remake(store, shared, readers);
  end_job(shared);
  if (id) {
    shared.fail(*id, ErrorKind::unavailable);
  } else {
    report_failure(shared, job, ErrorKind::unavailable);
  }
}

// Ends a job: records it, logs it, answers it (when `id` is given) and notifies a change.
void finish(store::Store& store, state::Shared& shared, Readers& readers, const std::optional<state::Id>& id,
            std::string_view job, const scan::Scanned& result) {
  if (result) {
    finish_report(store, shared, id, job, *result);
    return;
  }
  const scan::ScanError& error = result.error();
  if (const auto* unreadable = std::get_if<scan::EventsUnreadable>(&error)) {
    finish_unreadable(shared, id, job, unreadable->reason);
    return;
  }
  if (const auto* sql = std::get_if<sql::Error>(&error); sql != nullptr && sql->damaged()) {
    finish_damaged(store, shared, readers, id, job);
    return;
  }
  if (std::holds_alternative<scan::Stopped>(error)) {
    // The input ended: what was written stays, and the next scan goes on from there.
    state::log(std::string(job) + " stopped");
    end_job(shared);
    if (id) shared.fail(*id, ErrorKind::unavailable);
    return;
  }
  const auto* sql = std::get_if<sql::Error>(&error);
  const ErrorKind kind = sql != nullptr ? method::failure_kind(*sql) : ErrorKind::internal;
  if (sql != nullptr) state::log(std::string(job) + " error " + sql->message);
  end_job(shared);
  if (id) {
    shared.lock()->last_scan = record(scan::ScanReport{}, store::now_ms(), method::error_name(kind), std::nullopt);
    shared.fail(*id, kind);
  } else {
    report_failure(shared, job, kind);
  }
}

// Damage was met in the files of `generation`, by the query thread or by the whole-file check.
void repair(store::Store& store, state::Shared& shared, Readers& readers, std::uint64_t generation) {
  if (generation == shared.lock()->generation) {
    remake(store, shared, readers);
    return;
  }
  // The files were re-created since: the query threads only need connections to them.
  auto fresh = open_readers(store);
  if (!fresh) make_unavailable(shared);
  install_readers(readers.queries, std::move(fresh), generation + 1);
}

// Starts the whole-file check of the files as they are at start; its end comes back as a job.
void start_check(store::Store& store, state::Shared& shared, protocol::Jobs& jobs, check::Background& check) {
  auto reader = store.reader();
  if (!reader) {
    state::log("check error " + reader.error().message);
    return;
  }
  const std::uint64_t generation = shared.lock()->generation;
  check.start(std::move(*reader), [&jobs, generation](bool damaged) {
    jobs.send(protocol::Job{protocol::Job::Checked{generation, damaged}});
  });
}

// Between jobs the log is emptied into the database file: a start reads the whole log (up to
// 64 MiB) before it can answer. While another connection still reads through the log it is left,
// and tried again once the writer has been idle for `kLogRetry`. Whether it was left.
bool empty_log(store::Store& store) {
  auto emptied = store.db().empty_log();
  if (!emptied) state::log("log error " + emptied.error().message);
  return emptied && !*emptied;
}

constexpr std::chrono::milliseconds kLogRetry{1000};

// Test builds can hold the clean-up after a job until a file exists (or it is stopped), the way
// giving back the free pages of a large index takes a while.
void wait_for_test_gate(const std::function<bool()>& stop) {
#if ZEMLY_TEST_BUILD
  const char* gate = std::getenv("ZEMLY_TEST_INDEX_TIDY_GATE");
  if (gate == nullptr) return;
  while (!stop() && !std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
  (void)stop;
#endif
}

// After a job: the pages its removals and the full-text merges freed go back to the file system,
// then the log is emptied. When the input ends meanwhile the rest is left for the next job: the
// program is about to exit, and the clean end must be recorded before it does, or the next start
// would read the whole file as after a crash.
// Whether the log was left.
bool tidy(store::Store& store, const state::Shared& shared) {
  const std::function<bool()> ending = [&shared] { return shared.input_ended(); };
  wait_for_test_gate(ending);
  if (auto given = store.give_back_free_pages(ending); !given) state::log("vacuum error " + given.error().message);
  return !ending() && empty_log(store);
}

// Each commit makes the search thread's connection drop what it has read (its pages, and what
// searches keep per version of the file): the search thread reads it again once the writer is
// done, ahead of the next search instead of in it.
void read_ahead(protocol::QueryQueues& queries) { queries.searches.send(protocol::Query{protocol::Query::ReadAhead{}}); }

}  // namespace

void Notices::progress(std::uint64_t done, std::uint64_t total) {
  sent_ = true;
  shared_.lock()->progress = std::pair(done, total);
  shared_.notice("progress", {{"done", done}, {"total", total}});
}

nlohmann::json record(const scan::ScanReport& report, std::int64_t at, std::optional<std::string_view> error,
                      std::optional<scan::Reason> reason) {
  nlohmann::json failures = nlohmann::json::array();
  for (std::size_t i = 0; i < std::min(report.failures.size(), kListedFailures); ++i) {
    const scan::Failure& f = report.failures[i];
    failures.push_back({{"file", f.file ? nlohmann::json(*f.file) : nlohmann::json()},
                        {"folder", f.folder},
                        {"reason", f.reason}});
  }
  return {
      {"added", report.added},
      {"at", at},
      {"changed", report.changed},
      {"error", error ? nlohmann::json(*error) : nlohmann::json()},
      {"failed", report.failed},
      {"failures", std::move(failures)},
      {"ms", report.ms},
      {"ok", !error},
      {"reason", reason ? nlohmann::json(scan::reason_word(*reason)) : nlohmann::json()},
      {"removed", report.removed},
      {"seen", report.seen},
  };
}

void run(store::Store& store, const std::filesystem::path& events, state::Shared& shared, protocol::Jobs& jobs,
         protocol::QueryQueues& queries) {
  check::Background check;
  Readers readers{queries, check};
  if (auto refreshed = store.refresh_statistics(); !refreshed) state::log("statistics error " + refreshed.error().message);
  auto due = check::runs::start(store.db(), store::now_ms());
  if (!due) state::log("check error " + due.error().message);
  bool log_left = false;
  if (!due || *due) {
    start_check(store, shared, jobs, check);
  } else {
    state::log("check not due");
    log_left = empty_log(store);  // this start's own record is all the log holds
  }
  read_ahead(queries);
  for (;;) {
    std::optional<protocol::Job> job = log_left ? jobs.receive_for(kLogRetry) : jobs.receive();
    if (!job) {
      if (jobs.closed()) break;
      log_left = empty_log(store);
      continue;
    }
    if (const auto* scan_job = std::get_if<protocol::Job::Scan>(&job->value)) {
      Notices notices(shared);
      finish(store, shared, readers, scan_job->id, "scan", scan::scan(store, events, kByteLimit, notices));
      log_left = tidy(store, shared);
    } else if (const auto* rebuild_job = std::get_if<protocol::Job::Rebuild>(&job->value)) {
      if (auto listed = folder::list_folders(events); !listed) {
        finish(store, shared, readers, rebuild_job->id, "rebuild",
               common::err(scan::ScanError(scan::EventsUnreadable{scan::reason_of(listed.error())})));
        continue;
      }
      shared.answer(rebuild_job->id, {{"started", true}});
      Notices notices(shared);
      auto rebuilt = scan::rebuild(store, events, kByteLimit, notices);
      if (rebuilt && !notices.sent()) notices.progress(0, 0);
      finish(store, shared, readers, std::nullopt, "rebuild", rebuilt);
      log_left = tidy(store, shared);
    } else if (const auto* checked = std::get_if<protocol::Job::Checked>(&job->value)) {
      if (!checked->damaged) {
        if (auto recorded = check::runs::checked(store.db(), store::now_ms()); !recorded) {
          state::log("check error " + recorded.error().message);
        }
        log_left = empty_log(store);  // the check may have held the log through the jobs before
      } else if (shared.lock()->state != Phase::unavailable) {
        repair(store, shared, readers, checked->generation);  // uses up no repair
      }
    } else if (auto* end = std::get_if<protocol::Job::End>(&job->value)) {
      if (shared.lock()->state != Phase::unavailable) {
        if (auto ended = check::runs::end(store.db()); !ended) state::log("end error " + ended.error().message);
      }
      end->done.set_value();
    } else if (shared.lock()->state != Phase::unavailable) {
      repair(store, shared, readers, std::get<protocol::Job::Repair>(job->value).generation);
    }
    read_ahead(queries);  // after the end there is none: the queues are closed by then
  }
}

}  // namespace writer
