#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace webshell::bridge {

// An owned file descriptor, closed with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Large payloads pass between the application and its web processes as anonymous in-memory files
// (memfd), sent along with a message: nothing is serialised, and the reader copies the bytes once.
// The reader reads rather than maps, so a sender that changes the file afterwards can only make
// the read fail, never crash the reader.

// A new in-memory file holding the bytes; nothing when the system refuses one.
std::optional<UniqueFd> shared_file_of(std::string_view bytes);
// The file's size, when it holds at most `limit` bytes.
std::optional<std::size_t> shared_file_size(int fd, std::size_t limit);
// Reads exactly `size` bytes from the start of the file into `into`; false when it holds fewer.
bool read_shared_file(int fd, char* into, std::size_t size);

}  // namespace webshell::bridge
