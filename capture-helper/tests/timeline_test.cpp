#include "capture-helper/timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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
  // Another output's sound, `output`, of [from, to) ms in 100 ms blocks of `value`, each taken when its
  // time says and arrived `late` ms after its end.
  void other(std::uint32_t output, int from, int to, std::int16_t value, int late = 20) {
    for (int ms = from; ms < to; ms += 100) {
      timeline.mix(output, std::vector<std::int16_t>(24 * 100, value), at(ms), at(ms + 100 + late));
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
    run.push(Side::Them, 100, 2, c.them_taken, 150);
    run.push(Side::You, 100, 3, 40, 150);
    const auto you = run.channel(0);
    ASSERT_GT(you.size(), c.change);
    EXPECT_EQ(you[c.change - 1], 1);
    EXPECT_EQ(you[c.change], 3);
    EXPECT_EQ(run.channel(1).front(), 2) << "what the earlier side had before the start is not part of it";
    EXPECT_TRUE(run.gaps.empty());
  }
}

TEST(Timeline, AtTheStartASideWhoseFirstSoundComesWithinTwoSecondsIsNotMissing) {
  Record run;
  // The streams are made one after the other and a device may be waking up: the microphone's first
  // sound comes 1.5 s after the computer's.
  for (int ms = 0; ms < 1500; ms += 100) run.push(Side::Them, 100, 2, ms, ms + 120);
  run.both(1500, 2500);
  EXPECT_TRUE(run.gaps.empty());
  ASSERT_EQ(run.channel(0).size(), 24u * 1000) << "the timeline starts at the later side's first sample";
  EXPECT_EQ(run.channel(0).front(), 1);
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
    run.both(0, 900);
    // Both streams lost the same stretch: each block's time jumps ahead by it. No sound comes before it
    // was taken: where the jump is longer than the quiet, the block before came that much late (the
    // helper was held up).
    const int last = 1020 + std::max(0, c.skipped - c.quiet);
    run.push(Side::You, 100, 1, 900, last);
    run.push(Side::Them, 100, 2, 900, last);
    const int arrived = last + 500 + c.quiet;
    run.push(Side::You, 500, 1, 1000 + c.skipped, arrived);
    run.push(Side::Them, 500, 2, 1000 + c.skipped, arrived);
    EXPECT_EQ(run.filled(Side::You), c.filled);
    EXPECT_EQ(run.filled(Side::Them), c.filled);
    EXPECT_EQ(run.frames.size(), 2 * (24 * 1500 + c.filled));
  }
}

TEST(Timeline, NoSoundIsPlacedAfterItCame) {
  // Just after the server went on again, a stream's timing can say that its sound was taken later than
  // it came: a side, or another output, placed by it would run ahead of the wall clock for the rest of
  // the meeting, and the recordings would be longer than the meeting. Each such block counts as ending
  // as it came.
  Record run;
  run.both(0, 1000);
  // The computer's stream made anew: its first block says 150 ms later than it came.
  run.timeline.push(Side::Them, std::vector<std::int16_t>(24 * 100, 3), Record::at(1150), Record::at(1100),
                    /*anew=*/true);
  run.push(Side::You, 100, 1, 1000, 1120);
  run.both(1100, 1900);
  // An output that starts playing just before the end: its one block says 500 ms later than it came.
  run.timeline.mix(8, std::vector<std::int16_t>(24 * 100, 10), Record::at(2400), Record::at(1950));
  run.both(1900, 2000);
  run.timeline.finish();
  const auto them = run.channel(1);
  EXPECT_EQ(run.filled(Side::Them), 0u) << "no sound was lost";
  ASSERT_EQ(them.size(), 24u * 2000) << "the recordings are as long as the meeting";
  EXPECT_EQ(them[24 * 1050], 3) << "the new stream's sound where it was taken, at the latest";
  EXPECT_EQ(them[24 * 1920], 12) << "the output's sound where it was taken, at the latest";
}

TEST(Timeline, SoundHandedOverFasterThanTimePassesGoesNoFurtherThanThePresent) {
  // The server stood still from 1 s to 11 s. When it goes on, each stream is made anew and placed where
  // its time says, but the server is still rendering the time it missed: 3 s more of each stream, and of
  // another output, come within 30 ms, their time running ahead at first. Following on, they would run
  // the sides, and the recordings, 3 s past the wall clock.
  Record run;
  run.both(0, 1000);
  run.other(8, 0, 1000, 10);
  for (int ms = 1000; ms < 11000; ms += 100) run.timeline.tick(Record::at(ms));
  run.timeline.push(Side::You, std::vector<std::int16_t>(24 * 1000, 1), Record::at(9980), Record::at(11000), true);
  run.timeline.push(Side::Them, std::vector<std::int16_t>(24 * 1000, 2), Record::at(9980), Record::at(11000), true);
  run.timeline.mix(8, std::vector<std::int16_t>(24 * 1000, 10), Record::at(9980), Record::at(11000), true);
  for (int k = 0; k < 30; ++k) {
    const int taken = k == 0 ? 11050 : 8000 + 100 * k;
    run.push(Side::You, 100, 5, taken, 11001 + k);
    run.push(Side::Them, 100, 6, taken, 11001 + k);
    run.timeline.mix(8, std::vector<std::int16_t>(24 * 100, 20), Record::at(taken), Record::at(11001 + k));
  }
  for (int ms = 11000; ms < 12000; ms += 100) {
    run.both(ms, ms + 100);
    run.other(8, ms, ms + 100, 10);
  }
  run.timeline.finish();
  const auto you = run.channel(0);
  const auto them = run.channel(1);
  EXPECT_GE(you.size(), 24u * 12000);
  EXPECT_LE(you.size(), 24u * (12000 + 150)) << "the recordings no longer than the meeting, but for the server's waver";
  for (const Side side : {Side::You, Side::Them}) EXPECT_EQ(run.filled(side), 24u * 8980) << "the time the server stood still";
  EXPECT_EQ(you[24 * 10500], 1);
  EXPECT_EQ(them[24 * 10500], 12);
  EXPECT_EQ(you[24 * 11600], 1) << "the sound after it";
  EXPECT_EQ(them[24 * 11600], 12);
}

TEST(Timeline, AStreamMadeAnewGoesWhereItsTimeSaysAndNeverOverTheSoundBeforeIt) {
  struct Case {
    int skipped;         // ms between the end of the old stream's last block and the time of the new one's first
    std::size_t filled;  // samples put in
  };
  // The microphone switched to another device: the time between the streams was not recorded, however
  // short; a first block whose time lies before the old stream's end follows on, as no new stream starts
  // before the old one ended.
  for (const Case c : {Case{60, 24 * 60}, Case{-40, 0}}) {
    SCOPED_TRACE(c.skipped);
    Record run;
    run.both(0, 1000);
    run.timeline.push(Side::You, std::vector<std::int16_t>(24 * 500, 3), Record::at(1000 + c.skipped),
                      Record::at(1520 + c.skipped), /*anew=*/true);
    run.push(Side::Them, 500, 2, 1000, 1520);
    run.both(1500, 2000);
    EXPECT_EQ(run.filled(Side::You), c.filled);
    const auto you = run.channel(0);
    ASSERT_GE(you.size(), 24u * 1000 + c.filled + 1);
    EXPECT_EQ(you[24 * 1000 + c.filled - 1], c.filled > 0 ? 0 : 1);
    EXPECT_EQ(you[24 * 1000 + c.filled], 3) << "the new stream's sound starts where its time says";
  }
}

TEST(Timeline, ASideThatNeverComesIsFilledWhileTheOtherGoesOut) {
  Record run;
  // The side that has sound starts the timeline alone once it has waited for the other.
  const int patience = static_cast<int>(kStartPatience.count());
  for (int ms = 0; ms < patience + 500; ms += 100) run.push(Side::Them, 100, 2, ms, ms + 100);
  // Up to 1 s behind the wall clock a side may still be on its way: filled only beyond that, and from
  // then on, as the side that has sound came on time from its first block.
  const auto filled = static_cast<std::size_t>(24 * (patience - 500));
  EXPECT_EQ(run.filled(Side::You), filled);
  EXPECT_EQ(run.channel(1).size(), filled);
  for (int ms = patience + 500; ms < patience + 2000; ms += 100) run.push(Side::Them, 100, 2, ms, ms + 100);
  EXPECT_EQ(run.filled(Side::You), filled + 24u * 1500);
  EXPECT_EQ(run.filled(Side::Them), 0u);
  EXPECT_EQ(run.channel(1).size(), filled + 24u * 1500);

  // Its sound, when it comes at last, goes where it was taken; what was taken while its stretch was
  // already filled is dropped, not appended.
  const int reached = patience + 1000;  // the filled stretch's end, in ms
  run.push(Side::You, 1500, 3, reached - 500, patience + 2050);
  const auto you = run.channel(0);
  const auto at = [](int ms) { return static_cast<std::size_t>(24 * ms); };
  ASSERT_GE(you.size(), at(reached + 1000));
  EXPECT_EQ(you[at(reached) - 1], 0);
  EXPECT_EQ(you[at(reached)], 3);
  EXPECT_EQ(you[at(reached + 1000) - 1], 3);
  EXPECT_EQ(run.filled(Side::You), at(reached));
}

TEST(Timeline, LateSoundForAStretchAlreadyFilledIsDroppedWholeAndTheSideGoesOnWhereItBelongs) {
  Record run;
  run.both(0, 100);
  // The computer's sound stops coming for 2.5 s while the microphone keeps up: its side is filled up to
  // a second behind the wall clock. Then what the server kept of it comes, block by block.
  for (int ms = 100; ms < 2600; ms += 100) run.push(Side::You, 100, 1, ms, ms + 120);
  for (int ms = 100; ms < 2600; ms += 100) run.push(Side::Them, 100, 3, ms, 2650);
  run.both(2600, 3600);
  const auto them = run.channel(1);
  ASSERT_EQ(them.size(), 24u * 3600);
  EXPECT_EQ(them[24 * 1000], 0) << "filled";
  EXPECT_EQ(them[24 * 2000], 3) << "the late sound beyond the filled stretch, where it was taken";
  EXPECT_EQ(them[24 * 2599], 3);
  EXPECT_EQ(them[24 * 2600], 2) << "the side goes on where its time says";
  EXPECT_EQ(run.filled(Side::Them), 24u * 1550) << "up to a second before the late sound came";
  run.timeline.finish();
  EXPECT_EQ(run.channel(1).size(), 24u * 3600) << "no late sound was put after the rest";
}

TEST(Timeline, ASideWhoseSoundKeepsComingLateAtTheRealRateIsRecordedAfterItsGapIsCountedOnce) {
  // After a long stop the server may hand the microphone's stream over with a lasting backlog: nothing
  // comes for 11 s while the computer's sound goes on, then the microphone's sound comes on at the real
  // rate, each block 11 s after it was taken. Dropping it as sound for the stretch already filled would
  // keep that side silent for as long as the backlog lasts; its lateness is its latency from then on.
  // `drained`: from 25 s on the backlog is gone and the blocks come on time again.
  for (const bool drained : {false, true}) {
    SCOPED_TRACE(drained);
    Record run;
    run.both(0, 1000);
    for (int ms = 1000; ms < 30000; ms += 100) {
      run.push(Side::Them, 100, 2, ms, ms + 120);
      if (ms >= 12000) run.push(Side::You, 100, 3, drained && ms >= 25000 ? ms : ms - 11000, ms + 120);
    }
    const auto you = run.channel(0);
    ASSERT_GE(you.size(), 24u * 29000) << "the computer's side is not held up";
    const auto sound = static_cast<std::size_t>(std::find(you.begin() + 24 * 1000, you.end(), 3) - you.begin());
    ASSERT_LT(sound, 24u * 14000) << "the microphone's sound is there within a few seconds of coming";
    EXPECT_EQ(run.filled(Side::You), sound - 24 * 1000) << "the stretch without its sound, counted once";
    EXPECT_EQ(std::count(you.begin() + static_cast<std::ptrdiff_t>(sound), you.end(), 3),
              static_cast<std::ptrdiff_t>(you.size() - sound))
        << "no hole after it";
    EXPECT_EQ(run.filled(Side::Them), 0u);
  }
}

TEST(Timeline, OtherOutputsAreAddedToTheComputersSideWhereTheirTimingPlacesThem) {
  Record run;
  run.both(0, 100);
  // Other outputs, each block arriving 110 ms after it was taken: one from 200 ms, in two blocks that
  // waver 5 ms apart yet follow on; one loud enough that the sum clips; one for frames already sent.
  auto block = [](int ms, std::int16_t value) { return std::vector<std::int16_t>(static_cast<std::size_t>(ms) * 24, value); };
  run.timeline.mix(7, block(100, 10), Record::at(200), Record::at(310));
  run.timeline.mix(7, block(100, 20), Record::at(305), Record::at(415));
  run.timeline.mix(8, block(100, 32767), Record::at(400), Record::at(510));
  run.timeline.mix(9, block(50, 5), Record::at(0), Record::at(110));
  run.both(100, 600);
  EXPECT_EQ(run.channel(1).size(), 24u * 400) << "frames wait for an output still delivering";
  // Outputs that stopped delivering are not waited for while the microphone and the default output go on.
  run.both(600, 1000);
  const auto them = run.channel(1);
  ASSERT_EQ(them.size(), 24u * 1000);
  EXPECT_EQ(them[24 * 100], 2) << "sound for frames already sent is dropped";
  EXPECT_EQ(them[24 * 200 - 1], 2);
  EXPECT_EQ(them[24 * 200], 12);
  EXPECT_EQ(them[24 * 300 - 1], 12);
  EXPECT_EQ(them[24 * 300], 22) << "a block within the waver follows on from the last";
  EXPECT_EQ(them[24 * 400], 32767);
  EXPECT_EQ(them[24 * 500], 2);
  EXPECT_EQ(run.channel(0)[24 * 300], 1) << "the microphone's side holds none of it";
  EXPECT_TRUE(run.gaps.empty());
}

TEST(Timeline, AnOutputWhoseTimingJumpsIsPlacedAsTheSidesAre) {
  Record run;
  run.both(0, 100);
  run.other(7, 0, 1000, 10);
  // A fresh stream's timing may say, for a while, that its sound was taken almost a second earlier than
  // it said before: the sound still follows on. A block beyond a stretch in which nothing came goes where
  // its time says.
  run.timeline.mix(7, std::vector<std::int16_t>(24 * 100, 20), Record::at(100), Record::at(1120));
  run.timeline.mix(7, std::vector<std::int16_t>(24 * 100, 30), Record::at(1600), Record::at(1720));
  run.both(100, 2200);
  const auto them = run.channel(1);
  ASSERT_EQ(them.size(), 24u * 2200);
  EXPECT_EQ(them[24 * 500], 12) << "no sound added twice";
  EXPECT_EQ(them[24 * 1050], 22);
  EXPECT_EQ(them[24 * 1300], 2);
  EXPECT_EQ(them[24 * 1650], 32);
}

TEST(Timeline, AnOutputHeldUpWithTheHelperLosesNothing) {
  Record run;
  run.both(0, 100);
  run.other(7, 0, 100, 10);
  // Held up 5 s. Then the server hands over what it kept of each stream in turn: both sides' first, the
  // other output's just after.
  run.timeline.tick(Record::at(5000));
  for (int ms = 100; ms < 5000; ms += 100) {
    run.push(Side::You, 100, 1, ms, 5100);
    run.push(Side::Them, 100, 2, ms, 5100);
  }
  for (int ms = 100; ms < 5000; ms += 100) {
    run.timeline.mix(7, std::vector<std::int16_t>(24 * 100, 10), Record::at(ms), Record::at(5110));
  }
  for (int ms = 5000; ms < 6000; ms += 100) {
    run.other(7, ms, ms + 100, 10);
    run.both(ms, ms + 100);
  }
  const auto them = run.channel(1);
  ASSERT_EQ(them.size(), 24u * 6000);
  for (int ms = 100; ms < 6000; ms += 100) ASSERT_EQ(them[static_cast<std::size_t>(ms) * 24], 12) << ms << " ms";
  EXPECT_TRUE(run.gaps.empty());
}

TEST(Timeline, TheComputersSoundInAnotherOutputIsThereFromTheStartWhileTheDefaultOutputIsSilent) {
  Record run;
  // The default output is idle: its stream delivers its first block only 2.5 s in (a device waking up),
  // while the microphone and the call in another output deliver from the start.
  for (int ms = 0; ms < 2500; ms += 100) {
    run.push(Side::You, 100, 1, ms, ms + 120);
    run.other(7, ms, ms + 100, 10);
  }
  for (int ms = 2500; ms < 4000; ms += 100) {
    run.both(ms, ms + 100);
    run.other(7, ms, ms + 100, 10);
  }
  const auto them = run.channel(1);
  ASSERT_GE(them.size(), 24u * 3900);
  for (int ms = 0; ms < 2500; ms += 100) ASSERT_EQ(them[static_cast<std::size_t>(ms) * 24], 10) << ms << " ms";
  for (int ms = 2500; ms < 3900; ms += 100) ASSERT_EQ(them[static_cast<std::size_t>(ms) * 24], 12) << ms << " ms";
  EXPECT_EQ(run.filled(Side::Them), 0u) << "the computer's side was there all along";
}

TEST(Timeline, WhenEveryOutputLostItsSoundTheDefaultOutputsSilenceIsCountedWhicheverComesBackFirst) {
  Record run;
  run.both(0, 1000);
  run.other(7, 0, 1000, 10);
  // The server stood still from 1 s to 4 s; the streams made anew deliver again, the other output's first.
  for (int ms = 4000; ms < 5000; ms += 100) {
    run.other(7, ms, ms + 100, 10);
    run.both(ms, ms + 100, 30);
  }
  EXPECT_EQ(run.filled(Side::You), 24u * 3000);
  EXPECT_EQ(run.filled(Side::Them), 24u * 3000) << "no output had the computer's sound meanwhile";
  const auto them = run.channel(1);
  ASSERT_GE(them.size(), 24u * 4900);
  EXPECT_EQ(them[24 * 2500], 0);
  EXPECT_EQ(them[24 * 4500], 12);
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
