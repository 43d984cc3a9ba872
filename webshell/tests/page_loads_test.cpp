/*
 * Drives PageLoads with made-up time points, so no test sleeps. A test reports commits and ends to
 * the object, which answers each end with the pause before the next load, or with nothing once it
 * gives up. Its count of failed loads carries over from one end to the next until a page stays up
 * long enough or start_over is called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "bridge/page_loads.h"

namespace webshell::bridge {
namespace {

using namespace std::chrono_literals;
using Pause = std::optional<std::chrono::milliseconds>;

// One step of a page's life: committed `up` before its process ends (nothing: it never committed).
struct Step {
  std::optional<std::chrono::milliseconds> up;
  Pause pause;
};

// In the first case four ends give 500, 1000 and 2000 ms, then nothing; ends() is 3 because the
// first end was the page's own. A page up for 9s still counts as failed, while one up for 10s
// brings the pause back to 500 ms.
TEST(PageLoadsTest, EachEndWhileLoadingDoublesThePauseUntilTheShellStops) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int failed_loads;  // what the window then says: the loads again that ended, not the page's own end
  };
  const Case cases[] = {
      {"every load again ends before it commits",
       {{60s, 500ms}, {std::nullopt, 1000ms}, {std::nullopt, 2000ms}, {std::nullopt, std::nullopt}}, 3},
      {"a page that had loaded only just, then each load again",
       {{2s, 500ms}, {std::nullopt, 1000ms}, {std::nullopt, 2000ms}, {std::nullopt, std::nullopt}}, 3},
      {"loads that commit and end soon after count as failed",
       {{60s, 500ms}, {400ms, 1000ms}, {9s, 2000ms}, {1s, std::nullopt}}, 3},
      {"a page up a while starts over",
       {{60s, 500ms}, {std::nullopt, 1000ms}, {10s, 500ms}, {std::nullopt, 1000ms}}, 1},
      {"a page that never came up at all", {{std::nullopt, 500ms}, {std::nullopt, 1000ms}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageLoads loads;
    auto now = PageLoads::Clock::time_point{} + 1h;
    for (const auto& step : c.steps) {
      if (step.up) loads.committed(now);
      // A load that never commits still takes 20ms here, so the clock moves on between ends.
      now += step.up.value_or(20ms);
      EXPECT_EQ(loads.ended(now), step.pause);
      now += step.pause.value_or(0ms);
    }
    EXPECT_EQ(loads.ends(), c.failed_loads);
  }
}

TEST(PageLoadsTest, TheUserAskingAgainStartsOver) {
  PageLoads loads;
  const auto now = PageLoads::Clock::time_point{} + 1h;
  // These ends use up every pause, so the next one gets none.
  for (int n = 0; n < PageLoads::kMaxLoads; ++n) loads.ended(now);
  EXPECT_EQ(loads.ended(now), std::nullopt);
  EXPECT_EQ(loads.ends(), PageLoads::kMaxLoads);
  loads.start_over();
  EXPECT_EQ(loads.ended(now), PageLoads::kFirstPause);
}

}  // namespace
}  // namespace webshell::bridge
