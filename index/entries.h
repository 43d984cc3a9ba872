#pragma once

// Small file-system helpers of the index program: listing a folder's entries without following
// links, owning a file descriptor, and making file bytes valid UTF-8.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace entries {

// Closes the descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class OnEntryError {
  fail,  // an entry that cannot be read fails the whole listing
  skip,  // the listing ends quietly at an entry that cannot be read
};

// Calls `visit` with each entry's name (not "." or "..") and its own metadata (a link is not
// followed), or null when that metadata cannot be read. Fails when the folder cannot be opened.
common::Result<void, std::error_code> for_each(
    const std::filesystem::path& folder, const std::function<void(std::string_view, const struct stat*)>& visit,
    OnEntryError on_error = OnEntryError::fail);

// Whether the entry itself (never a link's target) is a regular file.
bool is_regular(const std::filesystem::path& path);

// The modification time in nanoseconds since the Unix epoch; 0 when it lies before the epoch.
std::int64_t mtime_ns(const struct stat& st);

bool valid_utf8(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string bytes);

}  // namespace entries
