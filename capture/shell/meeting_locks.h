#pragma once

#include "common/result.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace shell {

// Which running Zemly a meeting belongs to: each meeting that goes live is held, for the life of
// the process, by an flock on a lock file of its own. Another Zemly on the same home (a second
// login) sees the lock and leaves the meeting alone: no end, no card, no lines in its trace. The
// system drops a lock with its process, so a Zemly that died holds nothing. The notes' draft (notes
// typed before a meeting) is held the same way: only one Zemly reads and writes it.
class MeetingLocks {
 public:
  explicit MeetingLocks(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~MeetingLocks();
  MeetingLocks(const MeetingLocks&) = delete;
  MeetingLocks& operator=(const MeetingLocks&) = delete;

  // Holds the meeting; fails when another process holds it, or the name is not a folder name.
  common::Result<void> hold(const std::string& meeting);

  // Whether another process holds the meeting (this one holding it is not another).
  common::Result<bool> held_elsewhere(const std::string& meeting) const;

  // Holds the notes' draft; false when another process holds it.
  common::Result<bool> hold_draft();

 private:
  common::Result<std::filesystem::path> file_of(const std::string& meeting) const;
  // Takes the file's lock for good; false when another process holds it.
  common::Result<bool> take(const std::filesystem::path& file);

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, int> held_;
};

}  // namespace shell
