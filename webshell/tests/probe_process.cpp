#include "probe_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

namespace webshell::testing {

ProbeProcess::ProbeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Everything the child needs is prepared before the fork: after it, only exec.
  std::vector<std::string> strings{WEBSHELL_PROBE};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<std::string> environment(env);
  for (char** entry = environ; *entry; ++entry) {
    std::string_view existing(*entry);
    auto name = existing.substr(0, existing.find('=') + 1);
    bool replaced = false;
    for (const auto& added : env) replaced = replaced || added.starts_with(name);
    if (!replaced) environment.emplace_back(existing);
  }
  std::vector<char*> argv;
  for (auto& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
}

ProbeProcess::~ProbeProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) {
    ::close(out_);
  }
}

std::optional<std::string> ProbeProcess::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      lines_.push_back(line);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) {
      return std::nullopt;
    }
    pollfd ready{out_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[4096];
    ssize_t got = ::read(out_, chunk, sizeof chunk);
    if (got <= 0) {
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool ProbeProcess::wait_for_line(const std::string& line, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto next = read_line(deadline)) {
    if (*next == line) return true;
  }
  return false;
}

std::optional<int> ProbeProcess::wait_exit(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (read_line(deadline)) {
  }
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void ProbeProcess::signal(int number) const { ::kill(pid_, number); }

std::string unique_app_id(const std::string& name) {
  return "com.vostrane.zemly.probe." + name + ".p" + std::to_string(::getpid());
}

}  // namespace webshell::testing
