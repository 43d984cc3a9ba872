#include "index/writer.h"

#include <future>
#include <string>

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

// Takes the read connection from the query thread: it has closed it once this returns.
void release_reader(protocol::Queries& queries) {
  std::promise<void> done;
  auto released = done.get_future();
  if (queries.send(protocol::Query{protocol::Query::Release{std::move(done)}})) released.wait();
}

// A job that has had its answer ("started") fails: the client learns it from a notice, and
// `status` from `last_scan`.
void report_failure(state::Shared& shared, std::string_view job, ErrorKind kind) {
  std::string_view error = method::error_name(kind);
  shared.lock()->last_scan = record(scan::ScanReport{}, store::now_ms(), error, std::nullopt);
  state::log(std::string(job) + " error " + std::string(error));
  shared.notice("failed", {{"error", error}, {"job", job}});
}

void finish_damaged(store::Store& store, state::Shared& shared, protocol::Queries& queries,
                    const std::optional<state::Id>& id, std::string_view job) {
  // The writer's connection always belongs to the current files.
  const std::uint64_t generation = shared.lock()->generation;
  if (shared.damage(generation) == state::Damage::repair) {
    release_reader(queries);
    remake(store, shared, queries);
  }
  end_job(shared);
  if (id) {
    shared.fail(*id, ErrorKind::unavailable);
  } else {
    report_failure(shared, job, ErrorKind::unavailable);
  }
}

// The query thread met damage in the files of `generation` and has closed its connection.
void repair(store::Store& store, state::Shared& shared, protocol::Queries& queries, std::uint64_t generation) {
  if (generation == shared.lock()->generation) {
    remake(store, shared, queries);
    return;
  }
  // The files were re-created since: the query thread only needs a connection to them.
  std::optional<store::Reader> reader;
  if (auto opened = store.reader()) reader = std::move(*opened);
  if (!reader) make_unavailable(shared);
  queries.send(protocol::Query{protocol::Query::Install{std::move(reader), generation + 1}});
}

// The whole-file check of the database, run once after the threads answer: with the full-text
// indexes it reads the whole file, seconds on a large index. Damage found here is repaired as at
// start, without using up the run's one repair.
void check_at_start(store::Store& store, state::Shared& shared, protocol::Queries& queries) {
  auto sound = store.check();
  if (sound && *sound) return;
  if (!sound && !sound.error().damaged()) {
    state::log("check error " + sound.error().message);
    return;
  }
  state::log("check found damage");
  release_reader(queries);
  remake(store, shared, queries);
}

}  // namespace

void Notices::progress(std::uint64_t done, std::uint64_t total) {
  sent_ = true;
  shared_.lock()->progress = std::pair(done, total);
  shared_.notice("progress", {{"done", done}, {"total", total}});
}

nlohmann::json record(const scan::ScanReport& report, std::int64_t at, std::optional<std::string_view> error,
                      std::optional<scan::Reason> reason) {
  return {
      {"added", report.added},
      {"at", at},
      {"changed", report.changed},
      {"error", error ? nlohmann::json(*error) : nlohmann::json()},
      {"failed", report.failed},
      {"ms", report.ms},
      {"ok", !error},
      {"reason", reason ? nlohmann::json(scan::reason_word(*reason)) : nlohmann::json()},
      {"removed", report.removed},
      {"seen", report.seen},
  };
}

void finish(store::Store& store, state::Shared& shared, protocol::Queries& queries,
            const std::optional<state::Id>& id, std::string_view job, const scan::Scanned& result) {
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
    finish_damaged(store, shared, queries, id, job);
    return;
  }
  end_job(shared);
  if (id) {
    shared.fail(*id, ErrorKind::internal);
  } else {
    report_failure(shared, job, ErrorKind::internal);
  }
}

void remake(store::Store& store, state::Shared& shared, protocol::Queries& queries) {
  std::optional<store::Reader> reader;
  if (store.remake()) {
    if (auto opened = store.reader()) reader = std::move(*opened);
  }
  std::uint64_t generation = 0;
  {
    auto locked = shared.lock();
    generation = ++locked->generation;
    if (reader) locked->opened = std::string(store::opened_name(store::Opened::damaged));
  }
  if (!reader) make_unavailable(shared);
  queries.send(protocol::Query{protocol::Query::Install{std::move(reader), generation}});
}

void run(store::Store& store, const std::filesystem::path& events, state::Shared& shared, protocol::Jobs& jobs,
         protocol::Queries& queries) {
  check_at_start(store, shared, queries);
  while (auto job = jobs.receive()) {
    if (const auto* scan_job = std::get_if<protocol::Job::Scan>(&job->value)) {
      Notices notices(shared);
      finish(store, shared, queries, scan_job->id, "scan", scan::scan(store, events, kByteLimit, notices));
    } else if (const auto* rebuild_job = std::get_if<protocol::Job::Rebuild>(&job->value)) {
      if (auto listed = folder::list_folders(events); !listed) {
        finish(store, shared, queries, rebuild_job->id, "rebuild",
               common::err(scan::ScanError(scan::EventsUnreadable{scan::reason_of(listed.error())})));
        continue;
      }
      shared.answer(rebuild_job->id, {{"started", true}});
      Notices notices(shared);
      auto rebuilt = scan::rebuild(store, events, kByteLimit, notices);
      if (rebuilt && !notices.sent()) notices.progress(0, 0);
      finish(store, shared, queries, std::nullopt, "rebuild", rebuilt);
    } else if (shared.lock()->state != Phase::unavailable) {
      repair(store, shared, queries, std::get<protocol::Job::Repair>(job->value).generation);
    }
  }
}

}  // namespace writer
