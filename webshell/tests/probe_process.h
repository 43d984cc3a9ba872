#pragma once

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
  // `env` adds or replaces variables ("NAME=value").
  explicit ProbeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~ProbeProcess();
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  // Reads until a line equal to `line` (true) or the time-out / end of output (false).
  bool wait_for_line(const std::string& line, std::chrono::seconds timeout);
  // Reads to the end of output and reaps the child; its exit status, or nothing when it did not
  // exit normally within the time-out.
  std::optional<int> wait_exit(std::chrono::seconds timeout);
  void signal(int number) const;

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // One more line; nothing at end of output or time-out.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  bool reaped_ = false;
};

// A fresh application id for one test, so tests running side by side never meet.
std::string unique_app_id(const std::string& name);

}  // namespace webshell::testing
