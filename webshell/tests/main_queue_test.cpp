#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/main_queue.h"

namespace webshell::bridge {
namespace {

TEST(MainQueueTest, RunsTasksInOrderAndSchedulesOncePerBatch) {
  int schedules = 0;
  MainQueue queue([&] { ++schedules; });
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.post([&] { ran.push_back(2); });
  EXPECT_EQ(schedules, 1);
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // A task posted while draining is run by the next drain.
  queue.post([&] { queue.post([&] { ran.push_back(4); }); ran.push_back(3); });
  EXPECT_EQ(schedules, 2);
  queue.drain();
  EXPECT_EQ(schedules, 3);
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(MainQueueTest, ClosingDropsWaitingTasksAndRefusesNewOnes) {
  MainQueue queue([] {});
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> alive = witness;
  bool ran = false;
  queue.post([witness = std::move(witness), &ran] { ran = true; });
  queue.close();
  EXPECT_TRUE(alive.expired());  // dropped, so whoever waited on it is released
  EXPECT_FALSE(queue.post([&] { ran = true; }));
  queue.drain();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace webshell::bridge
