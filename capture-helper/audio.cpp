/*
 * Reduces a device's raw buffers to mono float blocks, then scales, mixes or limits them and
 * measures their peak. A mono block can wait in a Ring until the microphone's block drains an
 * equal length for mix, or pass through a Limiter on its own. Ring and Level lock around each
 * access, so different threads may fill and empty them. Limiter carries its envelope from block to
 * block without a lock, so each one needs a single stream and one caller at a time.
 */
#include "capture-helper/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace capture_helper::audio {
namespace {

constexpr std::size_t kSampleBytes = sizeof(float);

// The i-th float of a buffer; copied out because device memory carries no alignment promise.
float sample_at(const void* data, std::size_t i) {
  float value = 0.0f;
  std::memcpy(&value, static_cast<const std::byte*>(data) + i * kSampleBytes, kSampleBytes);
  return value;
}

}  // namespace

std::vector<float> sum_mono(BufferList buffers) {
  if (buffers.empty()) return {};
  const Buffer& first = buffers.front();
  // The zero check comes first because the next line divides by the channel count.
  if (first.channels == 0 || kSampleBytes * first.channels > first.bytes) return {};
  const std::size_t frames = first.bytes / (kSampleBytes * first.channels);

  std::vector<float> mono(frames, 0.0f);
  for (const Buffer& buffer : buffers) {
    if (buffer.data == nullptr) continue;
    const std::size_t channels = std::max<std::uint32_t>(buffer.channels, 1);
    // With 512 frames in the first buffer, a stereo buffer of 2048 bytes has 2048 / 8 = 256 and
    // reaches only the first half; a longer one is cut at 512.
    const std::size_t count = std::min(frames, buffer.bytes / (kSampleBytes * channels));
    for (std::size_t frame = 0; frame < count; ++frame) {
      for (std::size_t channel = 0; channel < channels; ++channel) {
        mono[frame] += sample_at(buffer.data, frame * channels + channel);
      }
    }
  }
  return mono;
}

std::vector<float> mean_mono(BufferList buffers) {
  auto mono = sum_mono(buffers);
  std::uint32_t channels = 0;
  // A buffer with null data still counts, so two mono buffers with one missing give half the
  // level.
  for (const Buffer& buffer : buffers) channels += std::max<std::uint32_t>(buffer.channels, 1);
  if (channels > 1) {
    for (float& sample : mono) sample /= static_cast<float>(channels);
  }
  return mono;
}

std::vector<float> mix(std::span<const float> mic, std::span<const float> sound) {
  std::vector<float> mixed(mic.size());
  // Reads mic.size() samples from `sound` unchecked; Ring::drain meets this by padding with zeros.
  std::transform(mic.begin(), mic.end(), sound.begin(), mixed.begin(),
                 [](float m, float s) { return (m + s) * kMixGain; });
  return mixed;
}

void apply_gain(std::span<float> samples) {
  for (float& sample : samples) sample *= kMixGain;
}

float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
  return peak;
}

// At 48000 Hz the factor is exp(-1 / 4800), so the envelope falls to about 37% in 4800 samples.
Limiter::Limiter(double rate)
    : release_(static_cast<float>(std::exp(-1.0 / (std::max(rate, 1.0) * kLimitReleaseSeconds)))) {}

void Limiter::raise(std::span<float> samples) {
  for (float& sample : samples) {
    const float raised = sample * kMixGain * kComputerGain;
    // The envelope is never below the current sample, which bounds the output: 0.125 is raised to
    // 1.2, then scaled by 0.5 / 1.2 to 0.5.
    envelope_ = std::max(std::fabs(raised), envelope_ * release_);
    sample = envelope_ > kLimitCeiling ? raised * (kLimitCeiling / envelope_) : raised;
  }
}

void Ring::push(std::span<const float> samples) {
  const std::lock_guard guard(lock_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  // Trimming after the insert lets a block longer than the capacity keep its own newest samples.
  if (samples_.size() > kRingCapacity) {
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - kRingCapacity));
  }
}

std::vector<float> Ring::drain(std::size_t count) {
  const std::lock_guard guard(lock_);
  std::vector<float> out(count, 0.0f);
  const std::size_t taken = std::min(count, samples_.size());
  const auto end = samples_.begin() + static_cast<std::ptrdiff_t>(taken);
  std::copy(samples_.begin(), end, out.begin());
  samples_.erase(samples_.begin(), end);
  return out;
}

void Level::raise(float peak) {
  const std::lock_guard guard(lock_);
  peak_ = std::max(peak_, peak);
}

float Level::take() {
  const std::lock_guard guard(lock_);
  // Read and reset share one lock, so a peak raised meanwhile counts in the next interval instead
  // of being lost.
  return std::exchange(peak_, 0.0f);
}

}  // namespace capture_helper::audio
