/*
 * Spawns a program with its standard streams wired to pipes, files or the parent's own streams,
 * then follows it until it is reaped. The constructor collects the stream set-up as spawn actions
 * and keeps only the parent's pipe ends. Output is read in blocks into a buffer from which single
 * lines are cut. The stored exit status marks the child as reaped; waiting and destruction both
 * consult it, so the pid is not used there once the system may have given it to another process.
 */
#include "testing/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace zemly::testing {
namespace {

// The test's environment with `added` put over it, or `added` alone.
std::vector<std::string> environment(const std::vector<std::string>& added, bool only_added) {
  std::vector<std::string> entries(added);
  if (only_added) return entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view existing(*entry);
    // The name keeps its '=', so an added \"PATH_X=1\" does not displace an existing \"PATH=...\".
    const auto name = existing.substr(0, existing.find('=') + 1);
    bool replaced = false;
    for (const auto& entry_added : added) replaced = replaced || entry_added.starts_with(name);
    if (!replaced) entries.emplace_back(existing);
  }
  return entries;
}

// The pointers lead into the strings themselves, so the vector must outlive the list and stay
// unchanged while it is in use. The closing null is the end mark posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (auto& text : strings) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// Sets up one output of the child; answers the parent's read end of a pipe, or -1.
int connect_output(posix_spawn_file_actions_t& actions, const ChildProcess::Output& output, int target,
                   std::vector<int>& close_after_spawn) {
  if (std::holds_alternative<ChildProcess::Inherit>(output)) return -1;
  if (const auto* file = std::get_if<std::filesystem::path>(&output)) {
    posix_spawn_file_actions_addopen(&actions, target, file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return -1;
  }
  int fds[2];
  // Close-on-exec keeps the original descriptors out of the started program; the copy made by dup2
  // does not carry the flag and stays open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_adddup2(&actions, fds[1], target);
  close_after_spawn.push_back(fds[1]);
  return fds[0];
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
  std::vector<std::string> env = environment(options.env, options.only_env);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> child_ends;
  try {
    if (options.pipe_stdin) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
      posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
      child_ends.push_back(fds[0]);
      in_ = fds[1];
    }
    out_ = connect_output(actions, options.stdout_to, STDOUT_FILENO, child_ends);
    err_ = connect_output(actions, options.stderr_to, STDERR_FILENO, child_ends);
  } catch (...) {
    // The destructor does not run when a constructor throws, so whatever was opened so far is
    // closed by hand.
    for (int fd : child_ends) ::close(fd);
    posix_spawn_file_actions_destroy(&actions);
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    throw;
  }
  const int error = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: while it held a write end, reading the
  // output would never reach end of file.
  for (int fd : child_ends) ::close(fd);
  if (error != 0) {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() {
  // Input is closed first, then a child not yet reaped is killed and waited for, so no zombie
  // remains. SIGKILL cannot be caught, which keeps the wait from hanging on a child that ignores
  // other signals.
  close_fd(in_);
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(out_);
  close_fd(err_);
}

void ChildProcess::signal(int number) const { ::kill(pid_, number); }

bool ChildProcess::write(std::string_view bytes) {
  // A pipe may accept only part of the bytes, so the rest is offered again until none is left.
  while (!bytes.empty()) {
    const ssize_t written = ::write(in_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(std::size_t(written));
  }
  return true;
}

void ChildProcess::close_stdin() { close_fd(in_); }

// Leaving -1 behind keeps the destructor from closing a descriptor the caller now owns. After
// this, read_line can only hand out lines already buffered.
int ChildProcess::take_stdout() { return std::exchange(out_, -1); }

int ChildProcess::take_stderr() { return std::exchange(err_, -1); }

std::optional<std::string> ChildProcess::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The buffer is searched before the clock is checked, so a complete line already read is
    // returned even when the deadline has passed.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || out_ < 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
    // out afresh.
    if (::poll(&ready, 1, int(left)) <= 0) continue;
    char chunk[65536];
    const ssize_t got = ::read(out_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, std::size_t(got));
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A status from an earlier call skips the loop and is returned again. With a timeout of zero the
  // child is still checked once.
  for (const auto end = std::chrono::steady_clock::now() + timeout; !status_;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      signalled_ = !WIFEXITED(status);
      // A child ended by signal 9 gives 128 + 9 = 137, as a shell reports it. An exit code of 137
      // looks the same, which is why signalled_ is kept apart.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (std::chrono::steady_clock::now() >= end) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return status_;
}

}  // namespace zemly::testing
