#pragma once

#include "common/process.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

// What the index client needs of processes and time, behind small interfaces so the supervisor's
// restart and stop rules run against fakes in tests.
namespace capture::index::child {

using common::process::Fd;
using common::process::WaitResult;

// A started index program. Each stream is handed out once. Dropping a Child closes what it still holds
// and neither kills nor reaps the process.
class Child {
 public:
  virtual ~Child() = default;
  virtual std::optional<Fd> take_stdin() = 0;
  virtual std::optional<Fd> take_stdout() = 0;
  virtual std::optional<Fd> take_stderr() = 0;
  virtual WaitResult try_wait() = 0;
  virtual std::error_code kill() = 0;
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  virtual common::Result<std::unique_ptr<Child>, std::error_code> spawn(const std::filesystem::path& program,
                                                                         const std::vector<std::string>& args) = 0;
};

using Duration = std::chrono::nanoseconds;

// A monotonic clock that can also wait.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Duration now() = 0;  // since a fixed origin
  virtual void sleep(Duration duration) = 0;
  // Like sleep, with `lock` released meanwhile, but ends early when `woken` is notified.
  virtual void wait(std::condition_variable& woken, std::unique_lock<std::mutex>& lock, Duration duration) = 0;
};

class SystemClock final : public Clock {
 public:
  Duration now() override { return std::chrono::steady_clock::now() - origin_; }
  void sleep(Duration duration) override { std::this_thread::sleep_for(duration); }
  void wait(std::condition_variable& woken, std::unique_lock<std::mutex>& lock, Duration duration) override {
    woken.wait_for(lock, duration);
  }

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace capture::index::child
