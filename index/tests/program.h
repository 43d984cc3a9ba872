#pragma once

// Runs the real zemly-index program with piped standard input, output and error, the way the
// application runs it.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/child_process.h"

namespace testing_support {

class Program {
 public:
  // `env` holds "NAME=value" entries added to the test's environment; `wrapper`, when given, is
  // the command that runs the program (the program and its arguments follow it).
  explicit Program(std::vector<std::string> arguments, std::vector<std::string> env = {},
                   std::vector<std::string> wrapper = {})
      : child_(with_program(std::move(arguments), std::move(wrapper)), {.env = std::move(env),
                                                    .pipe_stdin = true,
                                                    .stdout_to = zemly::testing::ChildProcess::Pipe{},
                                                    .stderr_to = zemly::testing::ChildProcess::Pipe{}}) {}

  void send(const std::string& line) { child_.write(line + "\n"); }

  // The next line of standard output, or nothing when none comes within the time.
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    return child_.read_line(wait);
  }

  // Everything the program wrote to standard error until it closed it (or for 30 s at most).
  std::string errors() {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{child_.stderr_fd(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return all;
      char chunk[65536];
      const ssize_t got = ::read(child_.stderr_fd(), chunk, sizeof chunk);
      if (got <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid() const { return child_.pid(); }
  void close_input() { child_.close_stdin(); }

  // The exit status, waiting for the program to end.
  int wait() {
    for (;;) {
      if (auto code = child_.wait_exit(std::chrono::hours(1))) return *code;
    }
  }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> arguments, std::vector<std::string> wrapper) {
    arguments.insert(arguments.begin(), ZEMLY_INDEX_PROGRAM);
    arguments.insert(arguments.begin(), wrapper.begin(), wrapper.end());
    return arguments;
  }

  zemly::testing::ChildProcess child_;
};

}  // namespace testing_support
