/*
 * Stands in for the index program inside the test process. Spawning makes three real pipes, gives
 * the supervisor's ends to a FakeChild and keeps the program's ends in a FakeProcess, which the
 * test drives by reading requests and writing answers. Both sides share that FakeProcess, so a
 * kill by the supervisor or a death caused by the test is seen by the other. The spawner and the
 * log wake waiting tests through condition variables.
 */
#include "capture/index/tests/fakes.h"

#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace capture::index::testing {
namespace {

using namespace std::chrono_literals;

child::Fd pipe_end(common::process::Pipe& pipe, bool read) { return std::move(read ? pipe.read : pipe.write); }

class FakeChild final : public child::Child {
 public:
  FakeChild(std::shared_ptr<FakeProcess> process, child::Fd in, child::Fd out, child::Fd err)
      : process_(std::move(process)), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}
  std::optional<child::Fd> take_stdin() override { return take(in_); }
  std::optional<child::Fd> take_stdout() override { return take(out_); }
  std::optional<child::Fd> take_stderr() override { return take(err_); }
  child::WaitResult try_wait() override {
    // No thread plays the program, so the end of its input is noticed only when the supervisor
    // polls here. While finishing is set, the child stays alive despite closed input.
    if (!process_->exited && !process_->finishing && process_->input_closed()) process_->die();
    if (process_->exited) return common::process::Exited{process_->killed ? -1 : 0};
    return common::process::Running{};
  }
  std::error_code kill() override {
    // Set before die() so that whoever sees exited also sees killed, and reports -1 instead of 0.
    process_->killed = true;
    process_->die();
    return {};
  }

 private:
  static std::optional<child::Fd> take(child::Fd& fd) {
    if (!fd) return std::nullopt;
    return std::move(fd);
  }
  std::shared_ptr<FakeProcess> process_;
  child::Fd in_, out_, err_;
};

}  // namespace

std::string FakeProcess::next_request() {
  // The limit of 1,048,576 bytes lies well above the supervisor's own 65,536 for a request line.
  auto line = requests->read_line(1 << 20);
  if (!line) throw std::runtime_error("the fake child's input ended");
  return line->bytes;
}

void FakeProcess::answer(const std::string& line) {
  if (common::process::write_all(answers, line + "\n")) throw std::runtime_error("the answer could not be written");
}

void FakeProcess::die() {
  std::lock_guard lock(mutex);
  // Only the first call closes the pipes. exited is already true when the supervisor reads end of
  // file, so a poll after that finds the child gone.
  if (exited.exchange(true)) return;
  answers.reset();
  errors.reset();
}

bool FakeProcess::input_closed() const {
  // No events are asked for because poll reports POLLHUP regardless; the zero timeout makes it
  // return at once.
  pollfd watched{requests_fd, 0, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP) != 0;
}

common::Result<std::unique_ptr<child::Child>, std::error_code> FakeSpawner::spawn(
    const std::filesystem::path&, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so attempts() includes failed launches while spawned() does
  // not.
  ++attempts_;
  args_ = args;
  changed_.notify_all();
  if (failure_) return common::err(failure_);
  auto in = common::process::make_pipe().value();
  auto out = common::process::make_pipe().value();
  auto err = common::process::make_pipe().value();
  auto process = std::make_shared<FakeProcess>();
  // Noted before the read end moves into the reader, since input_closed() polls the bare
  // descriptor.
  process->requests_fd = in.read.get();
  process->requests = std::make_unique<reader::LineReader>(pipe_end(in, true));
  process->answers = pipe_end(out, false);
  process->errors = pipe_end(err, false);
  process->spawned_at = clock_.now();
  made_.push_back(process);
  changed_.notify_all();
  return std::unique_ptr<child::Child>(
      std::make_unique<FakeChild>(process, pipe_end(in, false), pipe_end(out, true), pipe_end(err, true)));
}

void FakeSpawner::fail_with(std::error_code error) {
  std::lock_guard lock(mutex_);
  failure_ = error;
}

std::shared_ptr<FakeProcess> FakeSpawner::wait_for(std::size_t n) {
  std::unique_lock lock(mutex_);
  // n counts from 0, so wait_for(1) waits for the second child; null after 10 s.
  if (!changed_.wait_for(lock, 10s, [&] { return made_.size() > n; })) return nullptr;
  return made_[n];
}

std::size_t FakeSpawner::spawned() {
  std::lock_guard lock(mutex_);
  return made_.size();
}

std::size_t FakeSpawner::attempts() {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::vector<std::string> FakeSpawner::last_args() {
  std::lock_guard lock(mutex_);
  return args_;
}

void Log::add(const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
  changed_.notify_all();
}

std::vector<std::string> Log::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool Log::wait_for(const std::string& line) {
  std::unique_lock lock(mutex_);
  // Searches all lines so far, so one logged before the call counts too.
  return changed_.wait_for(lock, 10s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

void release(std::shared_ptr<supervisor::Supervisor>& supervisor) {
  std::weak_ptr<supervisor::Supervisor> weak = supervisor;
  // Drops the caller's reference, leaving its pointer null, then waits up to 10 s for the
  // remaining owners; running out of time is not reported.
  supervisor.reset();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

}  // namespace capture::index::testing
