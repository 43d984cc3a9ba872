#include "capture-helper/timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace capture_helper::timeline {
namespace {

using namespace std::chrono_literals;

// A timeline whose frames and gaps are kept; `at(ms)` is a moment on its clock.
struct Record {
  std::vector<std::int16_t> frames;
  std::vector<std::pair<Side, std::size_t>> gaps;
  Timeline timeline{[this](std::span<const std::int16_t> out) { frames.insert(frames.end(), out.begin(), out.end()); },
                    [this](Side side, std::size_t samples) { gaps.emplace_back(side, samples); }};

  static Clock::time_point at(int ms) { return Clock::time_point{} + 1h + std::chrono::milliseconds(ms); }
  // `ms` milliseconds of one value (24 samples a millisecond), the first taken at `taken`, arrived at
  // `arrived`.
  void push(Side side, int ms, std::int16_t value, int taken, int arrived) {
    timeline.push(side, std::vector<std::int16_t>(static_cast<std::size_t>(ms) * 24, value), at(taken), at(arrived));
  }
  // Both sides' sound of [from, to) ms in 100 ms blocks, each taken when its time says and arrived
  // `late` ms after its end.
  void both(int from, int to, int late = 20) {
    for (int ms = from; ms < to; ms += 100) {
      push(Side::You, 100, 1, ms, ms + 100 + late);
      push(Side::Them, 100, 2, ms, ms + 100 + late);
    }
  }
  std::vector<std::int16_t> channel(std::size_t k) const {
    std::vector<std::int16_t> out;
    for (std::size_t i = k; i < frames.size(); i += 2) out.push_back(frames[i]);
    return out;
  }
  std::size_t filled(Side side) const {
    std::size_t total = 0;
    for (const auto& [gap_side, samples] : gaps) total += gap_side == side ? samples : 0;
    return total;
  }
};

TEST(Timeline, StartsAtTheLaterSidesFirstSampleAndKeepsTheSidesTogether) {
  struct Case {
    int them_taken;      // the computer's first sound was taken at this ms; the microphone's at 0 ms
    std::size_t change;  // the frame of the microphone's sample taken at 40 ms
  };
  for (const Case c : {Case{30, 10 * 24}, Case{-30, 40 * 24}}) {
    SCOPED_TRACE(c.them_taken);
    Record run;
    // The microphone's sound: 1 until 40 ms, then 3.
    run.push(Side::You, 40, 1, 0, 50);
    EXPECT_TRUE(run.frames.empty()) << "nothing goes out before both sides have sound";
    run.push(Side::Them, 100, 2, c.them_taken, 120);
    run.push(Side::You, 100, 3, 40, 150);
    const auto you = run.channel(0);
    ASSERT_GT(you.size(), c.change);
    EXPECT_EQ(you[c.change - 1], 1);
    EXPECT_EQ(you[c.change], 3);
    EXPECT_EQ(run.channel(1).front(), 2) << "what the earlier side had before the start is not part of it";
    EXPECT_TRUE(run.gaps.empty());
  }
}

TEST(Timeline, BothSidesLateIsAHoldUpNotALoss) {
  Record run;
  run.both(0, 100);
  // Held up 5 s: the wall clock runs on while nothing comes.
  run.timeline.tick(Record::at(5000));
  EXPECT_TRUE(run.gaps.empty());
  // The held-up sound comes late, whole, in step and where it was taken.
  run.both(100, 5000, 5100);
  run.both(5000, 6000);
  EXPECT_TRUE(run.gaps.empty());
  EXPECT_EQ(run.frames.size(), 2u * 24 * 6000);
}

TEST(Timeline, ASideThatPausesIsCountedExactlyAndComesBackWhereItWasTaken) {
  // The microphone's device pauses at 1 s and comes back at `back` ms; the computer's sound goes on.
  for (const int back : {1500, 6000}) {
    SCOPED_TRACE(back);
    Record run;
    run.both(0, 1000);
    for (int ms = 1000; ms < back + 1000; ms += 100) {
      run.push(Side::Them, 100, 2, ms, ms + 120);
      if (ms >= back) run.push(Side::You, 100, 3, ms, ms + 120);
    }
    EXPECT_EQ(run.filled(Side::You), static_cast<std::size_t>(24 * (back - 1000)));
    EXPECT_EQ(run.filled(Side::Them), 0u);
    const auto you = run.channel(0);
    ASSERT_EQ(you.size(), static_cast<std::size_t>(24 * (back + 1000)));
    EXPECT_EQ(you[24 * 1000 - 1], 1);
    EXPECT_EQ(you[24 * 1000], 0);
    EXPECT_EQ(you[24 * back - 1], 0);
    EXPECT_EQ(you[24 * back], 3);
  }
}

TEST(Timeline, SoundLostOnTheWayIsCountedAndWaversAreNot) {
  struct Case {
    int skipped;         // ms between the end of one block and the time of the next
    int quiet;           // ms in which nothing came, beyond the next block's own length
    std::size_t filled;  // samples put in
  };
  const std::vector<Case> cases = {
      {2000, 2000, 24 * 2000}, {200, 200, 24 * 200},
      // Lost beyond any waver of the server's timing, though the sound came on (the helper was held up
      // while the server dropped what it could not keep).
      {1500, 0, 24 * 1500},
      // The server's timing wavering, while the sound comes on as it should or after a hold-up.
      {100, 100, 0}, {-40, 0, 0}, {300, 0, 0}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.skipped);
    Record run;
    run.both(0, 1000);
    // Both streams lost the same stretch: each block's time jumps ahead by it. The last block came at
    // 1020 ms.
    const int arrived = 1020 + 500 + c.quiet;
    run.push(Side::You, 500, 1, 1000 + c.skipped, arrived);
    run.push(Side::Them, 500, 2, 1000 + c.skipped, arrived);
    EXPECT_EQ(run.filled(Side::You), c.filled);
    EXPECT_EQ(run.filled(Side::Them), c.filled);
    EXPECT_EQ(run.frames.size(), 2 * (24 * 1500 + c.filled));
  }
}

TEST(Timeline, ASideThatNeverComesIsFilledWhileTheOtherGoesOut) {
  Record run;
  for (int ms = 0; ms < 1500; ms += 100) run.push(Side::Them, 100, 2, ms, ms + 100);
  // Up to 1 s behind the wall clock a side may still be on its way: filled only beyond that, and from
  // then on, as the side that has sound came on time from its first block.
  EXPECT_EQ(run.filled(Side::You), 24u * 500);
  EXPECT_EQ(run.channel(1).size(), 24u * 500);
  for (int ms = 1500; ms < 3000; ms += 100) run.push(Side::Them, 100, 2, ms, ms + 100);
  EXPECT_EQ(run.filled(Side::You), 24u * 2000);
  EXPECT_EQ(run.filled(Side::Them), 0u);
  EXPECT_EQ(run.channel(1).size(), 24u * 2000);

  // Its sound, when it comes at last, goes where it was taken; what was taken while its stretch was
  // already filled is dropped, not appended.
  run.push(Side::You, 1500, 3, 1500, 3050);
  const auto you = run.channel(0);
  ASSERT_GE(you.size(), 24u * 3000);
  EXPECT_EQ(you[24 * 2000 - 1], 0);
  EXPECT_EQ(you[24 * 2000], 3);
  EXPECT_EQ(you[24 * 3000 - 1], 3);
  EXPECT_EQ(run.filled(Side::You), 24u * 2000);
}

TEST(Timeline, TheEndSendsWhatOneSideHoldsBesideSilence) {
  Record run;
  run.timeline.finish();
  EXPECT_TRUE(run.frames.empty()) << "nothing was started";
  run.push(Side::You, 10, 1, 0, 10);
  run.push(Side::Them, 20, 2, 0, 20);
  run.timeline.finish();
  const auto you = run.channel(0);
  EXPECT_EQ(you.size(), 480u);
  EXPECT_EQ(you.back(), 0);
  EXPECT_EQ(run.channel(1), std::vector<std::int16_t>(480, 2));
}

}  // namespace
}  // namespace capture_helper::timeline
