#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct SpeexResamplerState_;

// Mono float samples at the capture rate to signed 16-bit mono at 24 kHz, as one continuous stream.
namespace capture_helper::converter {

// The rate of the PCM on standard output.
inline constexpr double kTargetRate = 24000.0;

class Converter {
 public:
  // A converter from `source_rate`, taken to the nearest whole hertz; nullopt when no converter can take
  // that rate (at most 256 times the target rate or its 256th).
  static std::optional<Converter> create(double source_rate);

  // Converts one block. The stream is never ended, so the filter's state carries over to the next block
  // and a block may give a few samples more or fewer than its exact share. nullopt on a converter error.
  std::optional<std::vector<std::int16_t>> convert(std::span<const float> samples);

  // The output room one call works with: ceil(n × 24000 / rate) + 16 samples.
  static std::size_t output_room(std::size_t samples, double source_rate);

 private:
  struct Free {
    void operator()(SpeexResamplerState_* state) const;
  };

  Converter(std::unique_ptr<SpeexResamplerState_, Free> state, double source_rate);

  std::unique_ptr<SpeexResamplerState_, Free> state_;
  double source_rate_;
  std::vector<float> converted_;  // room for one block's output, kept between blocks
};

}  // namespace capture_helper::converter
