#pragma once

#include <chrono>
#include <functional>
#include <thread>

// The clock behind the level events: a callback every period on a thread of its own.
namespace capture_helper::level_timer {

// Calls `tick` once a period, the first a period from now, on its own thread, until it is destroyed.
// The kernel keeps the deadlines (a timerfd), so a period costs one blocking read and the tick; when
// the thread was held up, every period missed meanwhile comes back in that one read and the tick runs
// once for all of them, never in a burst.
class LevelTimer {
 public:
  LevelTimer(std::chrono::nanoseconds period, std::function<void()> tick);
  // Returns once the thread has ended, without waiting for the period to run out.
  ~LevelTimer();
  LevelTimer(const LevelTimer&) = delete;
  LevelTimer& operator=(const LevelTimer&) = delete;

 private:
  void run(const std::stop_token& stop, const std::function<void()>& tick) const;

  int fd_;
  std::jthread thread_;  // last: it starts after the timer it reads
};

}  // namespace capture_helper::level_timer
