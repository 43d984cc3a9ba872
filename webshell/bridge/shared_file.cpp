/*
 * Wraps descriptors in a single owner and moves byte strings through memfd files. The sender fills
 * a file with shared_file_of; the receiver asks shared_file_size for a bounded size, provides a
 * buffer that large, and fills it with read_shared_file.
 */
#include "bridge/shared_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace webshell::bridge {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The temporary takes the old descriptor and closes it at the end of this block, when fd_
    // already holds the new one.
    UniqueFd old(std::exchange(fd_, other.release()));
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

std::optional<UniqueFd> shared_file_of(std::string_view bytes) {
  UniqueFd fd(::memfd_create("webshell-payload", MFD_CLOEXEC));
  if (!fd) return std::nullopt;
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    // A signal that interrupts the write before any byte went out is no failure: the same range is
    // tried again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return std::nullopt;
    at += static_cast<std::size_t>(wrote);
  }
  return fd;
}

std::optional<std::size_t> shared_file_size(int fd, std::size_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::size_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(info.st_size);
}

bool read_shared_file(int fd, char* into, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    // pread takes its own offset, so the file position, which the writing left at the end, does
    // not matter.
    const ssize_t got = ::pread(fd, into + at, size - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before `size` bytes were read.
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace webshell::bridge
