/*
 * Builds the keep-alive's sample loop, one channel after another, in a single interleaved buffer.
 */
#include "capture-helper/keep_alive.h"

#include <cmath>

namespace capture_helper::keep_alive {

std::vector<float> tone(double rate, std::uint32_t channels) {
  // At 48 kHz this is 24000 frames, about 220 whole cycles, so the loop's end nearly meets its
  // start.
  const auto frames = static_cast<std::uint32_t>(rate * 0.5);
  const float step = kPhasePerSecond / static_cast<float>(rate);
  std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    float phase = 0.0f;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      samples[static_cast<std::size_t>(frame) * channels + channel] = std::sin(phase) * kAmplitude;
      phase += step;
    }
  }
  return samples;
}

}  // namespace capture_helper::keep_alive
