#pragma once

#include "common/result.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Whole-file reads and writes on file descriptors, with failures as "<path>: <system error>".
namespace webshell::ext::file_io {

// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes it now; the error of close(), which can be the first report of a failed write.
  common::Result<void> close(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

// Writes all the bytes where the file's offset is, or from `offset` on when given.
common::Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path,
                               std::optional<off_t> offset = std::nullopt);

common::Result<std::string> read_all(int fd, const std::filesystem::path& path);
common::Result<std::string> read_all(const std::filesystem::path& path);

// Replaces the file: a temporary file beside it ("." + name + ".tmp"), synced, renamed over it,
// then the folder synced. Creates the folder when missing.
common::Result<void> write_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace webshell::ext::file_io
