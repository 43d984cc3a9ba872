#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/child_process.h"

#include <nlohmann/json.hpp>
#include <sys/types.h>

// zemly-capture-helper run as a child with its three pipes, the way the application runs it; its PCM
// and its event lines are collected with the time each arrived.
namespace capture_helper::testing {

using Clock = std::chrono::steady_clock;

struct Event {
  Clock::time_point at;
  nlohmann::json json;  // null when the line was not JSON
  std::string line;
};

class HelperProcess {
 public:
  // Starts the helper against the server at `pulse_server` and writes `options_line` (plus "\n").
  // Without `read_pcm` the read end of its standard output is closed at once, as by a parent gone away.
  // `env` ("NAME=value") adds to the environment it inherits.
  HelperProcess(const std::string& program, const std::string& pulse_server, const std::string& options_line,
                bool read_pcm = true, std::vector<std::string> env = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  void close_stdin();
  void send_signal(int signal) const;
  // The exit status once the helper has exited within `timeout` and both pipes are drained.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // Waits until an event with this "event" name has arrived; false after the timeout.
  bool wait_for_event(const std::string& name, std::chrono::milliseconds timeout);
  // Waits until at least `bytes` PCM bytes have arrived; false after the timeout.
  bool wait_for_pcm(std::size_t bytes, std::chrono::milliseconds timeout);

  std::vector<Event> events() const;
  std::vector<Event> events_named(const std::string& name) const;
  std::size_t pcm_bytes() const;
  // The samples that arrived between byte offsets (whole samples only).
  std::vector<std::int16_t> pcm(std::size_t from_byte, std::size_t to_byte) const;
  // The time the first sample at or after `from_byte` with |value| > `threshold` arrived, if any.
  std::optional<Clock::time_point> first_loud_sample(std::size_t from_byte, int threshold) const;
  // The time the PCM byte at `offset` arrived, once it has.
  std::optional<Clock::time_point> arrival_of(std::size_t offset) const;

 private:
  void read_stdout(int fd);
  void read_stderr(int fd);
  bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done);
  // With the lock held: when the read that brought the byte at `offset` (below pcm_.size()) came.
  Clock::time_point arrived(std::size_t offset) const;

  zemly::testing::ChildProcess child_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> pcm_;
  std::vector<std::pair<std::size_t, Clock::time_point>> chunks_;  // end offset and arrival of each read
  std::vector<Event> events_;
  bool stdout_open_ = true;
  bool stderr_open_ = true;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

}  // namespace capture_helper::testing
