#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

// The sample path before conversion: one mono signal from a device's buffers, the buffer of computer
// sound that waits for the microphone, the mix and the level peak.
namespace capture_helper::audio {

// Both mixes scale by this: two full-scale sides summed stay below full scale.
inline constexpr float kMixGain = 0.4f;
// With the sides apart, the computer's sound is raised by this beyond the mix's gain: what a meeting app
// plays at a low output volume is still plainly heard, and the limiter keeps the loud parts whole.
inline constexpr float kComputerGain = 24.0f;
// The limiter's ceiling (about -6 dBFS) and how fast it lets go (0.1 s).
inline constexpr float kLimitCeiling = 0.5f;
inline constexpr double kLimitReleaseSeconds = 0.1;
// The most samples of computer sound kept while waiting for the microphone.
inline constexpr std::size_t kRingCapacity = 24000;

// One buffer of 32-bit float samples as a device hands it over: `channels` interleaved channels in
// `bytes` bytes; `data` may be null (a gap, which then counts as silence).
struct Buffer {
  std::uint32_t channels = 0;
  const void* data = nullptr;
  std::size_t bytes = 0;
};
using BufferList = std::span<const Buffer>;

// Sums every channel of every buffer into one signal (sum, not average: left + right). The frame count
// comes from the first buffer; a first buffer without channels or without one whole frame gives nothing.
std::vector<float> sum_mono(BufferList buffers);

// The mean of every channel of every buffer: one microphone's signal at the level of any one of its
// channels. Framed like sum_mono.
std::vector<float> mean_mono(BufferList buffers);

// (microphone + computer sound) × gain, sample by sample; both spans have the same length.
std::vector<float> mix(std::span<const float> mic, std::span<const float> sound);

// samples × gain, in place.
void apply_gain(std::span<float> samples);

// The largest absolute sample value, 0 for no samples.
float peak_of(std::span<const float> samples);

// Computer sound waiting to be mixed with the microphone, oldest first, at most kRingCapacity samples.
class Ring {
 public:
  // Appends the samples; beyond the capacity the oldest are dropped.
  void push(std::span<const float> samples);
  // Takes exactly `count` samples: the oldest buffered ones, then zeros when fewer were buffered.
  std::vector<float> drain(std::size_t count);

 private:
  std::mutex lock_;
  std::deque<float> samples_;
};

// Holds loud sound under kLimitCeiling without clipping: the gain drops at once to what the loudest
// sample needs and comes back with kLimitReleaseSeconds, so a steady sound keeps its shape and pitch.
class Limiter {
 public:
  explicit Limiter(double rate);
  // samples × kMixGain × kComputerGain, limited, in place.
  void raise(std::span<float> samples);

 private:
  float release_;        // the envelope's decay per sample
  float envelope_ = 0.0f;
};

// The largest absolute value mixed since the last level event.
class Level {
 public:
  void raise(float peak);
  // The peak so far, which then starts again from 0.
  float take();

 private:
  std::mutex lock_;
  float peak_ = 0.0f;
};

}  // namespace capture_helper::audio
