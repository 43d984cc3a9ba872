#pragma once

#include "capture/index/child.h"
#include "capture/index/reader.h"
#include "capture/index/supervisor.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Fakes of the index client's process and time interfaces, and a recorder of its diagnostics.
namespace capture::index::testing {

// The test's side of one fake child, which ends when its input closes or it is killed: its request lines, and the ends it writes answers and errors to.
struct FakeProcess {
  std::unique_ptr<reader::LineReader> requests;
  int requests_fd = -1;  // the read end inside `requests`
  child::Fd answers;
  child::Fd errors;
  std::atomic<bool> exited{false};
  std::atomic<bool> killed{false};
  // A job runs: like the index program, it ends only once the job has, not when its input closes.
  std::atomic<bool> finishing{false};
  child::Duration spawned_at{};
  std::mutex mutex;

  std::string next_request();
  void answer(const std::string& line);
  // The child ends: its output closes and it reports an exit.
  void die();
  // Like the index program, it ends once its input is closed.
  bool input_closed() const;
};

// Hands out fake children (or the errors queued for the next spawns) and keeps every one it made.
class FakeSpawner final : public child::Spawner {
 public:
  explicit FakeSpawner(child::Clock& clock) : clock_(clock) {}
  common::Result<std::unique_ptr<child::Child>, std::error_code> spawn(const std::filesystem::path& program,
                                                                        const std::vector<std::string>& args) override;

  // Every spawn from now on fails with this error.
  void fail_with(std::error_code error);
  // Waits (up to 10 s) until `count` children have been made; the n-th, counted from 0.
  std::shared_ptr<FakeProcess> wait_for(std::size_t n);
  std::size_t spawned();
  std::size_t attempts();
  std::vector<std::string> last_args();

 private:
  child::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::error_code failure_;
  std::size_t attempts_ = 0;
  std::vector<std::shared_ptr<FakeProcess>> made_;
  std::vector<std::string> args_;
};

// A clock whose waits move its time forward at once, unless the test holds it.
class FakeClock final : public child::Clock {
 public:
  child::Duration now() override { return child::Duration(now_.load()); }
  void sleep(child::Duration duration) override { now_ += duration.count(); }
  void wait(std::condition_variable&, std::unique_lock<std::mutex>& lock, child::Duration duration) override {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
    if (!held_) now_ += duration.count();
  }
  // While held, waits leave the time where it is: what the test does meanwhile happens at one time.
  void hold(bool held) { held_ = held; }

 private:
  std::atomic<child::Duration::rep> now_{0};
  std::atomic<bool> held_{false};
};

// Collects the diagnostics; waits for a line to appear.
class Log {
 public:
  void add(const std::string& line);
  std::vector<std::string> lines();
  // Waits up to 10 s for the line; false when it did not come.
  bool wait_for(const std::string& line);
  supervisor::Say say() {
    return [this](const std::string& line) { add(line); };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Waits until the last reference to the supervisor is gone: its reader and restart threads have ended.
void release(std::shared_ptr<supervisor::Supervisor>& supervisor);

}  // namespace capture::index::testing
