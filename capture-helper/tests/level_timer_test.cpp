#include "capture-helper/level_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace capture_helper::level_timer {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(LevelTimer, FiresOnceForAllThePeriodsMissedWhileHeldUp) {
  constexpr auto kPeriod = 100ms;
  std::mutex lock;
  std::condition_variable ticked;
  std::vector<Clock::time_point> ends;
  std::atomic<bool> held_up = false;
  {
    LevelTimer timer(kPeriod, [&] {
      // The first tick is held up across five deadlines and ends half a period past the fifth.
      if (!held_up.exchange(true)) std::this_thread::sleep_for(kPeriod * 11 / 2);
      const std::lock_guard guard(lock);
      ends.push_back(Clock::now());
      ticked.notify_all();
    });
    std::unique_lock guard(lock);
    ticked.wait(guard, [&] { return ends.size() >= 3; });
  }
  // One tick stands for all five missed deadlines, the next waits for the following deadline, half a
  // period on; a tick for each missed deadline would follow the first with no wait between them.
  EXPECT_GT(ends[2] - ends[1], kPeriod / 10);
}

TEST(LevelTimer, StopsWithoutWaitingForTheNextDeadlineOrTicking) {
  // Were the stop to wait for a deadline, this would hang for an hour.
  std::atomic<int> ticks = 0;
  { LevelTimer timer(1h, [&] { ++ticks; }); }
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace capture_helper::level_timer
