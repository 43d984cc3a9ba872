#include "capture/router/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace router::runtime {
namespace {

using namespace std::chrono_literals;

// Counts jobs and lets the test wait for a number of them.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool wait_for(int wanted, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count >= wanted; });
  }
};

TEST(Runtime, TimersRunAfterTheirDelayWithoutHoldingAThread) {
  Runtime runtime;
  Tally timers, task;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first_ran{};
  // Far more waiting timers than task threads: a task posted after them still runs at once.
  for (int i = 0; i < 200; ++i) {
    runtime.after(300ms, [&, i] {
      if (i == 0) first_ran = std::chrono::steady_clock::now() - start;
      timers.add();
    });
  }
  runtime.spawn([&] { task.add(); });
  ASSERT_TRUE(task.wait_for(1, 10s));
  EXPECT_EQ(timers.count, 0);
  ASSERT_TRUE(timers.wait_for(200, 30s));
  EXPECT_GE(first_ran, 300ms);
}

TEST(Runtime, AWaitingTimerIsDroppedWhenTheRuntimeStops) {
  Tally ran;
  {
    Runtime runtime;
    runtime.after(1h, [&] { ran.add(); });
  }
  EXPECT_EQ(ran.count, 0);
}

}  // namespace
}  // namespace router::runtime
