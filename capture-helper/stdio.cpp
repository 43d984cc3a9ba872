/*
 * Wraps raw read and write calls in loops, so that callers see neither interrupted calls nor
 * partial writes; both reading functions share one retrying read, while writing keeps its own
 * loop.
 */
#include "capture-helper/stdio.h"

#include <cerrno>
#include <unistd.h>

namespace capture_helper::stdio {
namespace {

// One read that retries when a signal interrupts it; 0 at end of input, -1 on error.
ssize_t read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

std::string read_first_line(int fd) {
  std::string line;
  bool too_long = false;
  char c = 0;
  while (read_some(fd, &c, 1) == 1 && c != '\n') {
    // Tested before the append, so a line of exactly kMaxLine bytes is kept and one byte more
    // marks it too long.
    if (line.size() == kMaxLine) too_long = true;
    if (!too_long) line.push_back(c);
  }
  return too_long ? std::string{} : line;
}

void discard_until_eof(int fd) {
  char buffer[4096];
  while (read_some(fd, buffer, sizeof buffer) > 0) {
  }
}

bool write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace capture_helper::stdio
