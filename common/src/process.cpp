/*
 * Starts child processes with posix_spawn and talks to them over pipes. spawn() gives each
 * standard stream a pipe or /dev/null and hands the parent's pipe ends to the returned Child;
 * read_some() and write_all() move bytes through them, while try_wait(), wait() and kill() act on
 * its pid. A child that reads to end of input needs the parent to reset its `in` end first,
 * because end of file comes only once the write ends are closed.
 */
#include "common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace common::process {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// With WNOHANG, waitpid returns 0 while the child still runs, which gives Running; with options 0
// it blocks instead. A child ended by a signal has no exit status and is reported as code -1,
// while `exit 3` gives 3.
WaitResult reaped(pid_t pid, int options) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, options);
    if (done == 0) return Running{};
    if (done == pid) return Exited{WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    if (errno != EINTR) return last_error();
  }
}

// The spawn attributes and file actions, released however spawn() leaves.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The result may be shorter than size. 0 means end of file, and a negative result leaves the
// reason in errno.
std::ptrdiff_t read_some(const Fd& fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::error_code write_all(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take only part of the bytes, so the next round offers the rest.
    bytes.remove_prefix(std::size_t(n));
  }
  return {};
}

Result<Pipe, std::error_code> make_pipe() {
  int ends[2];
  // The flag is set as the pipe is created, so a process started meanwhile by another thread
  // cannot inherit these ends.
  if (::pipe2(ends, O_CLOEXEC) != 0) return err(last_error());
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

WaitResult Child::try_wait() const { return reaped(pid, WNOHANG); }

WaitResult Child::wait() const { return reaped(pid, 0); }

std::error_code Child::kill() const {
  if (::kill(pid, SIGKILL) != 0) return last_error();
  return {};
}

Result<Child, std::error_code> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     Streams streams, const std::filesystem::path& working_directory) {
  SpawnSetup setup;
  Child child;
  // The child's ends are dup2'ed onto 0, 1 and 2, which clears their close-on-exec flag there only;
  // they are closed here when this function returns.
  Pipe pipes[3];
  const Stream wanted[3] = {streams.in, streams.out, streams.err};
  for (int stream = 0; stream < 3; ++stream) {
    if (wanted[stream] == Stream::Null) {
      posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
      continue;
    }
    pipes[stream] = ZEMLY_TRY(make_pipe());
    const Fd& child_end = stream == 0 ? pipes[stream].read : pipes[stream].write;
    posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), stream);
  }
  if (!working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, working_directory.c_str());
  }
  // The parent may ignore SIGPIPE; the child starts with every signal at its default.
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t none;
  // A child otherwise inherits the caller's blocked signals, so an empty mask is set.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> owned;
  // argv points into these strings, so owned must not change once argv is filled.
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const int error = ::posix_spawn(&child.pid, owned.front().c_str(), &setup.actions, &setup.attributes, argv.data(),
                                  environ);
  // posix_spawn returns the error number itself instead of setting errno, so last_error() does not
  // fit here.
  if (error != 0) return err(std::error_code(error, std::system_category()));
  child.in = std::move(pipes[0].write);
  child.out = std::move(pipes[1].read);
  child.err = std::move(pipes[2].read);
  return child;
}

}  // namespace common::process
