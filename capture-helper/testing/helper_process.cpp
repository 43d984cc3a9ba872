/*
 * Runs a program as a child process and gathers what it prints while the caller waits or asks
 * questions. A thread per pipe reads until end of input: output bytes go into one growing buffer
 * along with the arrival time of each read, while error output is cut into lines and parsed as
 * JSON. Both threads publish under one mutex and notify one condition variable, on which the
 * waiting methods sleep. Offsets into the byte buffer are what tie a sample to its time.
 */
#include "capture-helper/testing/helper_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace capture_helper::testing {
namespace {

// Joins two bytes, low byte first: 0x34 then 0x12 gives 0x1234, and 0xFF twice gives -1. The
// caller makes sure that offset + 1 is inside the buffer.
std::int16_t sample_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::vector<std::string> with_server(std::vector<std::string> env, const std::string& pulse_server) {
  env.push_back("PULSE_SERVER=" + pulse_server);
  return env;
}

}  // namespace

HelperProcess::HelperProcess(const std::string& program, const std::string& pulse_server,
                             const std::string& options_line, bool read_pcm, std::vector<std::string> env)
    : child_({program}, {.env = with_server(std::move(env), pulse_server),
                         .pipe_stdin = true,
                         .stdout_to = zemly::testing::ChildProcess::Pipe{},
                         .stderr_to = zemly::testing::ChildProcess::Pipe{}}) {
  if (read_pcm) {
    stdout_reader_ = std::thread([this, fd = child_.take_stdout()] { read_stdout(fd); });
  } else {
    close(child_.take_stdout());
    // No reader will run to clear this flag, and wait_exit would otherwise wait for a pipe that
    // nobody drains.
    stdout_open_ = false;
  }
  stderr_reader_ = std::thread([this, fd = child_.take_stderr()] { read_stderr(fd); });
  if (!child_.write(options_line + "\n")) throw std::runtime_error("helper: cannot write the options line");
}

HelperProcess::~HelperProcess() {
  // The readers end when the killed helper's pipes close.
  if (!child_.wait_exit(std::chrono::milliseconds(0))) child_.signal(SIGKILL);
  child_.close_stdin();
  if (stdout_reader_.joinable()) stdout_reader_.join();
  stderr_reader_.join();
}

void HelperProcess::close_stdin() { child_.close_stdin(); }

void HelperProcess::send_signal(int signal) const { child_.signal(signal); }

std::optional<int> HelperProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const auto status = child_.wait_exit(timeout);
  if (!status) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Output may still sit in the pipes after the exit, so the readers get the rest of the timeout
  // but at least a second: an exit 4.8 s into a 5 s timeout still leaves them 1 s. The status is
  // returned even if a pipe stays open.
  wait_until(std::max(left, std::chrono::milliseconds(1000)), [this] { return !stdout_open_ && !stderr_open_; });
  return status;
}

void HelperProcess::read_stdout(int fd) {
  std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::lock_guard guard(lock_);
    pcm_.insert(pcm_.end(), buffer, buffer + n);
    // The end offset is kept, so reads of 100 and 50 bytes add the entries 100 and 150, in the
    // rising order that arrived() needs for its search.
    chunks_.emplace_back(pcm_.size(), Clock::now());
    changed_.notify_all();
  }
  close(fd);
  const std::lock_guard guard(lock_);
  stdout_open_ = false;
  changed_.notify_all();
}

void HelperProcess::read_stderr(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read can bring several lines or only part of one; the unfinished tail stays in pending
    // until a later read completes it.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      Event event{Clock::now(), nlohmann::json::parse(pending.substr(0, end), nullptr, false), pending.substr(0, end)};
      if (event.json.is_discarded()) event.json = nullptr;
      pending.erase(0, end + 1);
      const std::lock_guard guard(lock_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    }
  }
  close(fd);
  const std::lock_guard guard(lock_);
  stderr_open_ = false;
  changed_.notify_all();
}

// The condition runs with the lock held, so it may read the shared fields directly but must not
// call a method that takes the lock, such as pcm_bytes().
bool HelperProcess::wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, timeout, done);
}

bool HelperProcess::wait_for_event(const std::string& name, std::chrono::milliseconds timeout) {
  return wait_until(timeout, [&] {
    return std::any_of(events_.begin(), events_.end(), [&](const Event& e) { return e.json.value("event", "") == name; });
  });
}

bool HelperProcess::wait_for_pcm(std::size_t bytes, std::chrono::milliseconds timeout) {
  return wait_until(timeout, [&] { return pcm_.size() >= bytes; });
}

std::vector<Event> HelperProcess::events() const {
  const std::lock_guard guard(lock_);
  return events_;
}

std::vector<Event> HelperProcess::events_named(const std::string& name) const {
  std::vector<Event> named;
  for (auto& event : events()) {
    if (event.json.is_object() && event.json.value("event", "") == name) named.push_back(event);
  }
  return named;
}

std::size_t HelperProcess::pcm_bytes() const {
  const std::lock_guard guard(lock_);
  return pcm_.size();
}

std::vector<std::int16_t> HelperProcess::pcm(std::size_t from_byte, std::size_t to_byte) const {
  const std::lock_guard guard(lock_);
  to_byte = std::min(to_byte, pcm_.size());
  // Samples start at even offsets, so an odd start moves up: 5 to 10 gives the samples at 6 and 8.
  from_byte += from_byte % 2;
  std::vector<std::int16_t> samples;
  for (std::size_t i = from_byte; i + 1 < to_byte; i += 2) {
    samples.push_back(sample_at(pcm_, i));
  }
  return samples;
}

std::optional<Clock::time_point> HelperProcess::first_loud_sample(std::size_t from_byte, int threshold) const {
  const std::lock_guard guard(lock_);
  from_byte += from_byte % 2;
  for (std::size_t i = from_byte; i + 1 < pcm_.size(); i += 2) {
    if (std::abs(sample_at(pcm_, i)) > threshold) return arrived(i);
  }
  return std::nullopt;
}

std::optional<Clock::time_point> HelperProcess::arrival_of(std::size_t offset) const {
  const std::lock_guard guard(lock_);
  if (offset >= pcm_.size()) return std::nullopt;
  return arrived(offset);
}

Clock::time_point HelperProcess::arrived(std::size_t offset) const {
  // Finds the first read whose end lies above the offset: with ends 100 and 150, offset 99 belongs
  // to the first and 100 to the second.
  const auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                                      [](std::size_t at, const auto& c) { return at < c.first; });
  return chunk->second;
}

}  // namespace capture_helper::testing
