/*
 * Moves whole buffers to and from descriptors, retrying calls that a signal interrupts, and turns
 * system errors into text. The atomic replacement builds on the same write loop and adds the syncs
 * and the rename.
 */
#include "webshell/ext/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace webshell::ext::file_io {
namespace {

// Takes the error as a number so that it is read from errno before building the text can change
// it.
common::Err<std::string> system_failure(const std::filesystem::path& path, int error) {
  return common::err(path.string() + ": " + std::strerror(error));
}

// Takes over the descriptor and closes it whether or not the sync worked, so callers must not
// close it again.
common::Result<void> sync_and_close(int fd, const std::filesystem::path& path) {
  const bool synced = ::fsync(fd) == 0;
  // Saved now because close() may overwrite errno; a sync error is reported ahead of a close
  // error.
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced) return system_failure(path, error);
  if (!closed) return system_failure(path, errno);
  return {};
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

common::Result<void> Fd::close(const std::filesystem::path& path) {
  // Cleared before closing, so the destructor cannot close the number again after it may have been
  // reused. An empty Fd gives success.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return system_failure(path, errno);
  return {};
}

// The system may accept only part of the bytes. If 4 of 10 go out at offset 100, the next round
// writes the other 6 at 104. After an error, the part already written stays in the file.
common::Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path,
                               std::optional<off_t> offset) {
  while (!bytes.empty()) {
    const auto n = offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset) : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (offset) *offset += n;
  }
  return {};
}

common::Result<std::string> read_all(int fd, const std::filesystem::path& path) {
  std::string bytes;
  std::array<char, 65536> buffer;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return bytes;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(path, errno);
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

common::Result<std::string> read_all(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return system_failure(path, errno);
  return read_all(fd.get(), path);
}

common::Result<void> write_atomically(const std::filesystem::path& file, std::string_view bytes) {
  const auto folder = file.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return common::err(folder.string() + ": " + error.message());
  const auto temporary = folder / ("." + file.filename().string() + ".tmp");
  // O_TRUNC clears what an interrupted run left behind, and O_NOFOLLOW makes the open fail if the
  // temporary name is a symlink.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return system_failure(temporary, errno);
  auto written = write_all(fd, bytes, temporary);
  if (written) {
    written = sync_and_close(fd, temporary);
  } else {
    ::close(fd);
  }
  // Renamed only after a successful sync and close, so the old file stays untouched if any earlier
  // step fails.
  if (written && std::rename(temporary.c_str(), file.c_str()) != 0) written = system_failure(file, errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename is an entry in the folder, so the folder needs its own sync to survive a crash. An
  // error from here on is reported although the new contents are already in place.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return system_failure(folder, errno);
  return sync_and_close(dir, folder);
}

}  // namespace webshell::ext::file_io
