/*
 * Maps a meeting's name to a lock file and keeps that file open, under an exclusive flock, for as
 * long as the object lives. Both hold and hold_draft go through take, which records the descriptor
 * and the time in held_; cut_off_here compares that time with the page ends collected by
 * main_page_ended. The mutex guards held_ and page_ends_.
 */
#include "capture/shell/meeting_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell {
namespace {

common::Err<std::string> failure(const std::filesystem::path& path, int error) {
  return common::err("meeting lock: " + path.string() + ": " + std::strerror(error));
}

}  // namespace

MeetingLocks::~MeetingLocks() {
  // Closing the descriptor releases its flock; the lock file itself stays on disk.
  for (const auto& [file, held] : held_) ::close(held.fd);
}

common::Result<std::filesystem::path> MeetingLocks::file_of(const std::string& meeting) const {
  if (!folder_.is_absolute()) return common::err("meeting lock: there is no application data folder");
  // With no slash in it, the name stays inside the folder: "weekly" gives "weekly.lock". A zero
  // byte would cut the path short when it reaches open as a C string.
  if (meeting.empty() || meeting == "." || meeting == ".." || meeting.find('/') != std::string::npos ||
      meeting.find('\0') != std::string::npos) {
    return common::err("meeting lock: not a meeting folder's name: " + meeting);
  }
  return folder_ / (meeting + ".lock");
}

common::Result<void> MeetingLocks::hold(const std::string& meeting) {
  auto file = file_of(meeting);
  if (!file) return common::err(file.error());
  auto taken = take(*file);
  if (!taken) return common::err(taken.error());
  if (!*taken) return common::err("meeting lock: " + meeting + " is held by another Zemly");
  return {};
}

common::Result<bool> MeetingLocks::hold_draft() {
  if (!folder_.is_absolute()) return common::err("meeting lock: there is no application data folder");
  // Beside the meetings' locks, not among them: no meeting folder's name can be the draft's.
  return take(folder_.parent_path() / "notes-draft.lock");
}

common::Result<bool> MeetingLocks::take(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  // A second open of the same file would conflict with this process's own flock and look like
  // another holder. Returning here also keeps the first `since`.
  if (held_.contains(file)) return true;
  std::error_code made;
  std::filesystem::create_directories(file.parent_path(), made);
  if (made) return common::err("meeting lock: " + file.parent_path().string() + ": " + made.message());
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor, and with it the
  // lock. O_NOFOLLOW makes open fail on a symbolic link.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure(file, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return failure(file, error);
  }
  held_.emplace(file, Held{fd, Clock::now()});
  return true;
}

void MeetingLocks::main_page_ended(Clock::time_point at) {
  std::lock_guard lock(mutex_);
  page_ends_.push_back(at);
}

common::Result<std::optional<MeetingLocks::Clock::time_point>> MeetingLocks::cut_off_here(const std::string& meeting) const {
  auto file = file_of(meeting);
  if (!file) return common::err(file.error());
  std::lock_guard lock(mutex_);
  const auto held = held_.find(*file);
  if (held == held_.end()) return std::optional<Clock::time_point>();
  // Ends are tried in the order they were reported: held at 10:00 with ends at 9:59, 10:05 and
  // 10:35, the answer is 10:05.
  for (const auto end : page_ends_) {
    if (end >= held->second.since) return std::optional(end);
  }
  return std::optional<Clock::time_point>();
}

common::Result<bool> MeetingLocks::held_elsewhere(const std::string& meeting) const {
  auto file = file_of(meeting);
  if (!file) return common::err(file.error());
  {
    std::lock_guard lock(mutex_);
    if (held_.contains(*file)) return false;
  }
  // Opened without O_CREAT, so asking leaves no file behind; a missing file means nobody holds the
  // meeting.
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) return false;
  if (fd < 0) return failure(*file, errno);
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const int error = errno;
  ::close(fd);  // lets go of the lock taken just now
  if (!free && error != EWOULDBLOCK) return failure(*file, error);
  return !free;
}

}  // namespace shell
