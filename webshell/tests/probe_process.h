#pragma once

#include "testing/support/child_process.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace webshell::testing {

// webshell-probe running as a child, with its stdout read line by line. Killed and reaped when
// the object goes.
class ProbeProcess {
 public:
  // `env` adds or replaces variables ("NAME=value"); `program` is the probe to run.
  explicit ProbeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        const std::string& program = WEBSHELL_PROBE);

  // Reads until a line equal to `line` (true) or the time-out / end of output (false).
  bool wait_for_line(const std::string& line, std::chrono::seconds timeout);
  // Reads to the end of output and reaps the child; its exit status, or nothing when it did not
  // exit normally within the time-out.
  std::optional<int> wait_exit(std::chrono::seconds timeout);
  void signal(int number) const { child_.signal(number); }

  pid_t pid() const { return child_.pid(); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  zemly::testing::ChildProcess child_;
  std::vector<std::string> lines_;
};

// A fresh application id for one test, so tests running side by side never meet.
std::string unique_app_id(const std::string& name);

}  // namespace webshell::testing
