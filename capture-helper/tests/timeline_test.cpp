#include "capture-helper/timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace capture_helper::timeline {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// A timeline whose frames and gaps are kept; `at(ms)` is a moment on its clock.
struct Record {
  std::vector<std::int16_t> frames;
  std::vector<std::pair<Side, std::size_t>> gaps;
  Timeline timeline{[this](std::span<const std::int16_t> out) { frames.insert(frames.end(), out.begin(), out.end()); },
                    [this](Side side, std::size_t samples) { gaps.emplace_back(side, samples); }};

  static Clock::time_point at(int ms) { return Clock::time_point{} + 1h + std::chrono::milliseconds(ms); }
  // `ms` milliseconds of one value (24 samples a millisecond), arrived at `arrived`.
  void push(Side side, int ms, std::int16_t value, int arrived) {
    timeline.push(side, std::vector<std::int16_t>(static_cast<std::size_t>(ms) * 24, value), at(arrived));
  }
  std::vector<std::int16_t> channel(std::size_t k) const {
    std::vector<std::int16_t> out;
    for (std::size_t i = k; i < frames.size(); i += 2) out.push_back(frames[i]);
    return out;
  }
};

TEST(Timeline, StartsAtTheLaterSidesFirstSampleAndKeepsTheSidesTogether) {
  Record run;
  // The microphone's sound from 0 ms, the computer's from 20 ms: the first 20 ms of the microphone's
  // are before the timeline starts.
  run.push(Side::You, 20, 1, 20);
  run.push(Side::You, 20, 2, 40);
  EXPECT_TRUE(run.frames.empty()) << "nothing goes out before both sides have sound";
  run.push(Side::Them, 10, 3, 30);
  ASSERT_EQ(run.frames.size(), 2u * 240);
  EXPECT_EQ(run.frames[0], 2);
  EXPECT_EQ(run.frames[1], 3);
  // Later blocks fill the other side's frames as they come, in order.
  run.push(Side::Them, 20, 4, 50);
  EXPECT_EQ(run.channel(0), std::vector<std::int16_t>(480, 2));
  EXPECT_EQ(run.channel(1).back(), 4);
  EXPECT_TRUE(run.gaps.empty());
}

TEST(Timeline, ASideThatStopsWhileTheOtherGoesOnIsFilledAndTheSilenceReported) {
  Record run;
  run.push(Side::You, 100, 1, 100);
  run.push(Side::Them, 100, 2, 100);
  // The computer's sound keeps coming for 2 s more; the microphone's stops.
  for (int ms = 200; ms <= 2100; ms += 100) run.push(Side::Them, 100, 2, ms);
  // Up to 1 s behind the wall clock a side may still be on its way: filled only beyond that.
  ASSERT_FALSE(run.gaps.empty());
  std::size_t filled = 0;
  for (const auto& [side, samples] : run.gaps) {
    EXPECT_EQ(side, Side::You);
    filled += samples;
  }
  // At 2.1 s the microphone is due up to 1.1 s after the 0 s start; it reached 0.1 s.
  EXPECT_EQ(filled, 24u * 1000);
  const auto you = run.channel(0);
  ASSERT_EQ(you.size(), 24u * 1100);
  EXPECT_EQ(you[24 * 100 - 1], 1);
  EXPECT_EQ(you[24 * 100], 0);
}

TEST(Timeline, BothSidesLateIsAHoldUpNotALoss) {
  Record run;
  run.push(Side::You, 100, 1, 100);
  run.push(Side::Them, 100, 2, 100);
  run.timeline.tick(Record::at(5000));
  EXPECT_TRUE(run.gaps.empty());
  // The held-up sound comes late, whole, and in step.
  run.push(Side::You, 4900, 1, 5010);
  run.push(Side::Them, 4900, 2, 5020);
  EXPECT_TRUE(run.gaps.empty());
  EXPECT_EQ(run.frames.size(), 2u * 24 * 5000);
}

TEST(Timeline, TheEndSendsWhatOneSideHoldsBesideSilence) {
  Record run;
  run.timeline.finish();
  EXPECT_TRUE(run.frames.empty()) << "nothing was started";
  run.push(Side::You, 10, 1, 10);
  run.push(Side::Them, 20, 2, 20);
  run.timeline.finish();
  const auto you = run.channel(0);
  EXPECT_EQ(you.size(), 480u);
  EXPECT_EQ(you.back(), 0);
  EXPECT_EQ(run.channel(1), std::vector<std::int16_t>(480, 2));
}

}  // namespace
}  // namespace capture_helper::timeline
