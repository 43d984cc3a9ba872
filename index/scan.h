#pragma once

// The folder scan: brings the index in line with the meeting folders. Every folder has a
// fingerprint of the names, sizes, times, permissions and owners of the files that matter; only
// folders whose fingerprint changed are read again and rewritten, one transaction each. A rebuild
// empties the tables and scans from scratch.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "index/store.h"

namespace scan {

// A folder, or a text file of one, that the index could not take, and why: "missing", "denied" or
// "other" for a folder that could not be read, "name_not_utf8" for a folder left out for its
// name, a reason of folder::LeftOut for a file.
struct Failure {
  std::string folder;  // made valid UTF-8
  std::optional<std::string> file;
  std::string reason;

  bool operator==(const Failure&) const = default;
};

struct ScanReport {
  std::uint64_t seen = 0;
  std::uint64_t added = 0;
  std::uint64_t changed = 0;
  std::uint64_t removed = 0;
  std::uint64_t unchanged = 0;
  // Folders that could not be read, whose names are not UTF-8, or that hold a text file the index
  // has none or only a part of; those last are counted at every scan (also while unchanged, which
  // they count as too) until the file changes or goes.
  std::uint64_t failed = 0;
  std::uint64_t changed_during_read = 0;
  std::uint64_t ms = 0;
  std::vector<Failure> failures;  // what `failed` counts, in the order met
};

// The report as the answer of a `scan` request.
nlohmann::json to_json(const ScanReport& report);

enum class Reason { missing, denied, other };
std::string_view reason_word(Reason reason);
Reason reason_of(const std::error_code& error);

struct EventsUnreadable {
  Reason reason;
};
struct Stopped {};
using ScanError = std::variant<EventsUnreadable, Stopped, sql::Error>;

using Scanned = common::Result<ScanReport, ScanError>;

// How a scan reports while it runs.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // After each folder that had to be read, whatever the outcome.
  virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
  // Before each folder that is to be read; true stops the scan.
  virtual bool should_stop() { return false; }
  // After a folder was read and before it is fingerprinted again.
  virtual void after_read(std::string_view /*name*/) {}
};

Scanned scan(store::Store& store, const std::filesystem::path& events, std::uint64_t byte_limit,
             ScanObserver& observer);

// Empties the tables, then scans.
Scanned rebuild(store::Store& store, const std::filesystem::path& events, std::uint64_t byte_limit,
                ScanObserver& observer);

// The folder's fingerprint: SHA-256 of its relevant entries' "name\tsize\tmtime_ns\tmode\tuid\tgid"
// lines (the permission bits of the mode).
common::Result<std::string, std::error_code> fingerprint(const std::filesystem::path& folder);

// Folder name → stored fingerprint, from "SELECT id, fingerprint FROM meetings" or "... skipped".
sql::Sql<std::map<std::string, std::string, std::less<>>> prints(sql::Db& db, std::string_view statement);

// Deletes one meeting's rows, telling the full-text tables to forget its passages first.
sql::Sql<void> clear_meeting(sql::Db& db, std::string_view name);

}  // namespace scan
