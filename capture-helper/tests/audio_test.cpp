/*
 * Checks the sample arithmetic of the capture helper without a sound device: summing channels to
 * mono, buffering, mixing, peak levels, rate conversion and the keep-alive tone. The tests feed
 * hand-made samples and compare with values that can be worked out on paper. Those of the ring,
 * the level and the converter also rely on state carried from one call to the next, so the order
 * of the calls within them is part of the check.
 */
#include "capture-helper/audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture-helper/converter.h"
#include "capture-helper/keep_alive.h"

namespace capture_helper::audio {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;

// The size is in bytes, not samples. The buffer points into `samples`, so the vector has to be a
// named one that outlives it.
Buffer buffer_of(std::uint32_t channels, const std::vector<float>& samples) {
  return {channels, samples.data(), samples.size() * sizeof(float)};
}

TEST(SumMono, SumsChannelsAndBuffersWithoutAveraging) {
  const std::vector<float> stereo = {0.5f, 0.5f, 0.25f, -0.75f};
  const std::vector<float> left = {0.5f, 0.25f};
  const std::vector<float> right = {0.5f, -0.75f};
  const std::vector<float> three = {0.1f, 0.2f, 0.3f};
  const std::vector<float> half = {0.5f};

  struct Case {
    const char* name;
    std::vector<Buffer> buffers;
    std::vector<float> expected;
  };
  // Sizes here are bytes, with 4 to a float. Four bytes of stereo are half a frame and give
  // nothing; twelve are three floats, of which one whole frame is used. The first buffer sets the
  // length: a one-frame buffer followed by a two-frame one gives the single sample 0.5 + 0.5 =
  // 1.0.
  const std::vector<Case> cases = {
      {"interleaved stereo", {buffer_of(2, stereo)}, {1.0f, -0.5f}},
      {"two mono buffers", {buffer_of(1, left), buffer_of(1, right)}, {1.0f, -0.5f}},
      {"three channels, one frame", {buffer_of(3, three)}, {0.6f}},
      {"no buffers", {}, {}},
      {"first buffer without channels", {buffer_of(0, left)}, {}},
      {"first buffer shorter than one frame", {{2, stereo.data(), 4}}, {}},
      {"gap in the first buffer is silence", {{1, nullptr, 8}}, {0.0f, 0.0f}},
      {"frame count from the first buffer", {buffer_of(1, half), buffer_of(1, left)}, {1.0f}},
      {"shorter later buffer adds what it has", {buffer_of(1, left), buffer_of(1, half)}, {1.0f, 0.25f}},
      {"partial frame dropped", {{2, stereo.data(), 12}}, {1.0f}},
  };
  for (const auto& c : cases) {
    const auto mono = sum_mono(c.buffers);
    // The sizes must agree before the loop indexes both vectors, hence the assertion that ends the
    // test.
    ASSERT_EQ(mono.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.expected[i]) << c.name << " #" << i;
  }
}

TEST(Ring, KeepsTheNewestSamplesAndPadsWithSilence) {
  Ring ring;
  std::vector<float> many(30000);
  // Each sample holds its own index, and a float is exact for these, so the values show which
  // samples were kept.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i);
  ring.push(many);
  const auto kept = ring.drain(kRingCapacity);
  // Of 30000 samples the first 6000 are gone: 6000 to 29999 are the newest 24000.
  EXPECT_EQ(kept.front(), 6000.0f);
  EXPECT_EQ(kept.back(), 29999.0f);
  EXPECT_THAT(ring.drain(3), ElementsAre(0.0f, 0.0f, 0.0f)) << "the ring was emptied";

  ring.push(std::vector<float>(100, 1.0f));
  const auto padded = ring.drain(512);
  ASSERT_EQ(padded.size(), 512u);
  // The sound comes first and the silence after it: 100 ones, then 512 - 100 = 412 zeros.
  EXPECT_EQ(std::count(padded.begin(), padded.begin() + 100, 1.0f), 100);
  EXPECT_EQ(std::count(padded.begin() + 100, padded.end(), 0.0f), 412);
  EXPECT_THAT(ring.drain(1), ElementsAre(0.0f));

  // A drain smaller than the content takes the oldest samples and leaves the rest for the next
  // one.
  ring.push({{1.0f, 2.0f, 3.0f}});
  EXPECT_THAT(ring.drain(2), ElementsAre(1.0f, 2.0f));
  EXPECT_THAT(ring.drain(1), ElementsAre(3.0f));
}

TEST(Mix, ScalesTheSumAndTheTapAlone) {
  Ring empty;
  const std::vector<float> mic = {0.5f, -1.0f};
  // With nothing in the ring the microphone is still scaled by 0.4: 0.5 gives 0.2 and -1.0 gives
  // -0.4.
  EXPECT_THAT(mix(mic, empty.drain(mic.size())), ElementsAre(FloatEq(0.2f), FloatEq(-0.4f)));
  // The sum is taken before the gain: (0.5 + 0.5) * 0.4 = 0.4 and (-1.0 + 0.5) * 0.4 = -0.2.
  EXPECT_THAT(mix(mic, std::vector<float>{0.5f, 0.5f}), ElementsAre(FloatEq(0.4f), FloatEq(-0.2f)));

  const std::vector<float> both_half = {0.5f, 0.5f};
  // The tap alone takes another path to the same scale: the channels sum to 1.0, and the gain
  // applied in place makes it 0.4.
  std::vector<float> tap = sum_mono(std::vector<Buffer>{buffer_of(2, both_half)});
  apply_gain(tap);
  EXPECT_THAT(tap, ElementsAre(FloatEq(0.4f)));
}

TEST(Level, KeepsThePeakUntilTaken) {
  EXPECT_EQ(peak_of({}), 0.0f);
  // The largest magnitude counts, whatever its sign, so -0.7 gives 0.7.
  EXPECT_EQ(peak_of(std::vector<float>{0.1f, -0.7f, 0.3f}), 0.7f);
  Level level;
  EXPECT_EQ(level.take(), 0.0f);
  level.raise(0.3f);
  // A lower value must not replace the higher one already held; the take that follows returns 0.3
  // and resets the level to 0.
  level.raise(0.2f);
  EXPECT_EQ(level.take(), 0.3f);
  EXPECT_EQ(level.take(), 0.0f);
}

}  // namespace
}  // namespace capture_helper::audio

namespace capture_helper::converter {
namespace {

TEST(Converter, RefusesRatesItCannotTake) {
  // NaN needs its own case because it compares false with every bound. The last two values are
  // positive and finite, but too low and too high.
  for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 8.0, 1e9}) {
    EXPECT_FALSE(Converter::create(rate).has_value()) << rate;
  }
  EXPECT_TRUE(Converter::create(48000.0).has_value());
}

TEST(Converter, GivesTheTargetRateOverAStream) {
  struct Case {
    double rate;
    std::size_t block;
  };
  // The rates lie above, at and below the target. The last case passes one sample at a time, which
  // comes out right only when the converter carries its state between calls.
  for (const Case c : {Case{48000.0, 480}, Case{44100.0, 441}, Case{96000.0, 1024}, Case{16000.0, 160},
                       Case{24000.0, 256}, Case{44100.0, 1}}) {
    auto converter = Converter::create(c.rate);
    ASSERT_TRUE(converter) << c.rate;
    const std::vector<float> block(c.block, 0.1f);
    std::size_t total_in = 0;
    std::size_t total_out = 0;
    while (total_in < static_cast<std::size_t>(c.rate) * 2) {
      const auto pcm = converter->convert(block);
      ASSERT_TRUE(pcm) << c.rate;
      // output_room is the upper bound for a block's output, so no call may give more than it
      // says.
      EXPECT_LE(pcm->size(), Converter::output_room(block.size(), c.rate)) << c.rate;
      total_in += block.size();
      total_out += pcm->size();
    }
    // Worked out from what was really fed, since whole blocks overshoot two seconds: at 96000 Hz,
    // 188 blocks of 1024 are 192512 samples, or 48128 at 24000 Hz.
    const double expected = static_cast<double>(total_in) * kTargetRate / c.rate;
    // The filter holds back a few milliseconds of input; nothing else may go missing.
    EXPECT_NEAR(static_cast<double>(total_out), expected, 0.01 * kTargetRate) << c.rate;
  }
}

TEST(Converter, SaturatesBeyondFullScale) {
  // The input already has the target rate, so each run of 20 * 480 samples gives 9600 out and the
  // positions below can be counted.
  auto converter = Converter::create(24000.0);
  ASSERT_TRUE(converter);
  std::vector<std::int16_t> out;
  for (const float value : {1.2f, -1.2f, 0.5f}) {
    for (int i = 0; i < 20; ++i) {
      const auto pcm = converter->convert(std::vector<float>(480, value));
      ASSERT_TRUE(pcm);
      out.insert(out.end(), pcm->begin(), pcm->end());
    }
  }
  // Well inside each run of 9600 samples the filter has settled on the run's value.
  EXPECT_EQ(out.at(5000), 32767);
  EXPECT_EQ(out.at(9600 + 5000), -32768);
  EXPECT_NEAR(out.at(2 * 9600 + 5000), 16384, 2);
}

}  // namespace
}  // namespace capture_helper::converter

namespace capture_helper::keep_alive {
namespace {

TEST(KeepAliveTone, HalfASecondOfAQuiet440HzToneOnEveryChannel) {
  const auto samples = tone(48000.0, 2);
  // Half a second at 48 kHz is 24000 frames, with two interleaved samples each.
  ASSERT_EQ(samples.size(), 48000u);
  float peak = 0.0f;
  for (std::size_t frame = 0; frame < 24000; ++frame) {
    EXPECT_EQ(samples[2 * frame], samples[2 * frame + 1]);
    peak = std::max(peak, std::fabs(samples[2 * frame]));
  }
  EXPECT_EQ(samples[0], 0.0f);
  EXPECT_NEAR(peak, kAmplitude, 1e-6);
  // 440 cycles a second: a quarter cycle after the start the tone is at its crest.
  EXPECT_NEAR(samples[2 * 27], kAmplitude * std::sin(27 * 2764.6013f / 48000.0f), 1e-9);
  EXPECT_NEAR(samples[2 * 27], kAmplitude, 2e-5);
  EXPECT_EQ(tone(44100.0, 1).size(), 22050u);
}

}  // namespace
}  // namespace capture_helper::keep_alive
