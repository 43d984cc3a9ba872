/*
 * Starts the probe as a child with its stdout on a pipe and gathers its lines for the tests. Both
 * waits read from the same pipe and append to lines_, so a later wait goes on where the earlier
 * one stopped.
 */
#include "probe_process.h"

#include <unistd.h>

#include <algorithm>

namespace webshell::testing {
namespace {

std::vector<std::string> command_line(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

ProbeProcess::ProbeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const std::string& program)
    : child_(command_line(program, args), {.env = env, .stdout_to = zemly::testing::ChildProcess::Pipe{}}) {}

bool ProbeProcess::wait_for_line(const std::string& line, std::chrono::seconds timeout) {
  // One deadline covers the whole wait, so a child that keeps printing cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto next = child_.read_line(deadline)) {
    // Kept before the comparison, so the matched line is the last in lines() on success.
    lines_.push_back(*next);
    if (*next == line) return true;
  }
  return false;
}

std::optional<int> ProbeProcess::wait_exit(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto next = child_.read_line(deadline)) lines_.push_back(*next);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Reading may have used up the time, so a negative remainder becomes 0.
  const auto status = child_.wait_exit(std::max(left, std::chrono::milliseconds(0)));
  if (!status || child_.signalled()) return std::nullopt;
  return status;
}

// The process id separates test processes running together; within one process the same name gives
// the same id.
std::string unique_app_id(const std::string& name) {
  return "com.vostrane.zemly.probe." + name + ".p" + std::to_string(::getpid());
}

}  // namespace webshell::testing
