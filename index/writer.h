#pragma once

// The writer thread: the only part of the index program that writes the database. Runs the jobs
// of the job queue one at a time, answers them, sends "progress" and "changed", keeps the shared
// state up to date and re-creates a damaged database once. It also starts the whole-file check
// (check.h) and stops it before re-creating the files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "index/messages.h"
#include "index/scan.h"
#include "index/state.h"
#include "index/store.h"

namespace writer {

// Text files of a meeting are read up to this many bytes.
inline constexpr std::uint64_t kByteLimit = 16 * 1024 * 1024;

// The writer's scan observer, fresh for each job: every progress report becomes a notification.
// Once the input has ended the job stops at its next folder: the program is about to exit, and
// the clean end must be recorded before it does (see check.h).
class Notices : public scan::ScanObserver {
 public:
  explicit Notices(state::Shared& shared) : shared_(shared) {}
  void progress(std::uint64_t done, std::uint64_t total) override;
  bool should_stop() override { return shared_.input_ended(); }
  bool sent() const { return sent_; }

 private:
  state::Shared& shared_;
  bool sent_ = false;
};

// The writer thread's body; returns when the job queue is closed.
void run(store::Store& store, const std::filesystem::path& events, state::Shared& shared, protocol::Jobs& jobs,
         protocol::QueryQueues& queries);

// The most failures that `last_scan` lists; `failed` counts them all.
inline constexpr std::size_t kListedFailures = 20;

// The record kept in `last_scan`, with the first failures of the report: each its "folder", its
// "file" (null for the whole folder) and its "reason".
nlohmann::json record(const scan::ScanReport& report, std::int64_t at, std::optional<std::string_view> error,
                      std::optional<scan::Reason> reason);

}  // namespace writer
