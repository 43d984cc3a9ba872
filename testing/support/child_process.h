#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zemly::testing {

// A program a test runs as a child, spawned without a shell. Its standard input is a pipe from the
// test or inherited; its standard output and error each go to a pipe the test reads, a file, or the
// test's own. Killed and reaped when the object goes, unless it was reaped already.
class ChildProcess {
 public:
  struct Pipe {};
  struct Inherit {};
  using Output = std::variant<Inherit, Pipe, std::filesystem::path>;

  struct Options {
    // "NAME=value" entries that add to or replace the test's own environment.
    std::vector<std::string> env;
    // The child gets `env` alone, nothing of the test's environment.
    bool only_env = false;
    bool pipe_stdin = false;
    Output stdout_to = Inherit{};
    Output stderr_to = Inherit{};
  };

  // argv[0] is the program's path. A failure to start throws.
  ChildProcess(std::vector<std::string> argv, Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;

  // Writes all the bytes to the child's standard input; false when it could not.
  bool write(std::string_view bytes);
  void close_stdin();

  // The read ends of the piped outputs (-1 when not piped), for readers of their own. Reading
  // through read_line and through the descriptor at once mixes up the stream.
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Gives the read end of standard output up to the caller, who closes it.
  int take_stdout();
  int take_stderr();

  // The next line of the piped standard output (without its "\n"), or nothing at its end or when
  // none comes before the deadline.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> read_line(std::chrono::milliseconds wait) {
    return read_line(std::chrono::steady_clock::now() + wait);
  }

  // Reaps the child once it has ended within the time: its exit code, or 128 + the signal that
  // ended it; nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Whether the reaped child was ended by a signal.
  bool signalled() const { return signalled_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffer_;  // standard output read past the last line handed out
  std::optional<int> status_;
  bool signalled_ = false;
};

}  // namespace zemly::testing
