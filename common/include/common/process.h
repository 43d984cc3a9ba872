#pragma once

// Child processes without a shell: started with posix_spawn, each standard stream either piped to the
// parent or sent to the null device. The parent's pipe ends are close-on-exec, so no other child
// inherits them and a child sees end of input as soon as its own input is closed here.

#include "common/result.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace common::process {

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Reads up to `size` bytes, retrying on EINTR: the count, 0 at end of stream, -1 on an error.
std::ptrdiff_t read_some(const Fd& fd, char* buffer, std::size_t size);
// Writes every byte, retrying on EINTR and short writes; the error, if any.
std::error_code write_all(const Fd& fd, std::string_view bytes);

// A pipe whose two ends are close-on-exec.
struct Pipe {
  Fd read;
  Fd write;
};
Result<Pipe, std::error_code> make_pipe();

enum class Stream { Null, Pipe };

struct Streams {
  Stream in = Stream::Null;
  Stream out = Stream::Null;
  Stream err = Stream::Null;
};

// How a wait for a child ended.
struct Running {};
struct Exited {
  int code;  // the exit status, or -1 when a signal ended the process
};
using WaitResult = std::variant<Running, Exited, std::error_code>;

// A started process and the parent's ends of its piped streams. Dropping it closes those ends and
// neither kills nor reaps the process: callers reap it with try_wait or wait.
struct Child {
  pid_t pid = -1;
  Fd in;   // writable: the child's standard input
  Fd out;  // readable: its standard output
  Fd err;  // readable: its standard error

  // Without blocking: Running, or Exited once it has ended (it is then reaped).
  WaitResult try_wait() const;
  // Blocks until the process has ended and reaps it.
  WaitResult wait() const;
  // Sends SIGKILL.
  std::error_code kill() const;
};

// Starts `program` (a path, never looked up on PATH) with `args`, inheriting the environment and,
// unless `working_directory` names one, the working directory; answers the system error when it
// cannot be started (a missing program or working directory included).
Result<Child, std::error_code> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     Streams streams, const std::filesystem::path& working_directory = {});

}  // namespace common::process
