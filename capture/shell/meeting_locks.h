#pragma once

#include "common/result.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Which running Zemly a meeting belongs to: each meeting that goes live is held, for the life of
// the process, by an flock on a lock file of its own. Another Zemly on the same home (a second
// login) sees the lock and leaves the meeting alone: no end, no card, no lines in its trace. The
// system drops a lock with its process, so a Zemly that died holds nothing. The notes' draft (notes
// typed before a meeting) is held the same way: only one Zemly reads and writes it.
//
// A meeting this process holds whose main page ended after it was held was cut off by that end (the
// page's web process died with the sound it had not written yet): that moment is its end.
class MeetingLocks {
 public:
  using Clock = std::chrono::system_clock;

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

  // The main window's page ended at `at`.
  void main_page_ended(Clock::time_point at);

  // When the main page first ended after this process held the meeting; nothing when this process
  // does not hold it, or its page has not ended since.
  common::Result<std::optional<Clock::time_point>> cut_off_here(const std::string& meeting) const;

 private:
  common::Result<std::filesystem::path> file_of(const std::string& meeting) const;
  // Takes the file's lock for good; false when another process holds it.
  common::Result<bool> take(const std::filesystem::path& file);

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  struct Held {
    int fd;
    Clock::time_point since;
  };
  std::map<std::filesystem::path, Held> held_;
  std::vector<Clock::time_point> page_ends_;
};

}  // namespace shell
