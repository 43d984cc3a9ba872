#include "capture-helper/converter.h"

#include <algorithm>
#include <cmath>
#include <speex/speex_resampler.h>

namespace capture_helper::converter {
namespace {

// A polyphase windowed-sinc filter in single precision: the library's default quality keeps speech
// and music clean, at about a tenth of the CPU of a double-precision sinc converter.
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;
constexpr double kWidestRatio = 256.0;

// Full scale is 32768; beyond it the sample saturates.
std::int16_t to_pcm16(float sample) {
  const long scaled = std::lrint(static_cast<double>(sample) * 32768.0);
  return static_cast<std::int16_t>(std::clamp<long>(scaled, -32768, 32767));
}

}  // namespace

void Converter::Free::operator()(SpeexResamplerState_* state) const { speex_resampler_destroy(state); }

Converter::Converter(std::unique_ptr<SpeexResamplerState_, Free> state, double source_rate)
    : state_(std::move(state)), source_rate_(source_rate) {}

std::optional<Converter> Converter::create(double source_rate) {
  if (!std::isfinite(source_rate)) return std::nullopt;
  const double rate = std::round(source_rate);
  if (rate < kTargetRate / kWidestRatio || rate > kTargetRate * kWidestRatio) return std::nullopt;
  int error = 0;
  std::unique_ptr<SpeexResamplerState_, Free> state(speex_resampler_init(
      1, static_cast<spx_uint32_t>(rate), static_cast<spx_uint32_t>(kTargetRate), kQuality, &error));
  if (!state || error != RESAMPLER_ERR_SUCCESS) return std::nullopt;
  return Converter(std::move(state), rate);
}

std::size_t Converter::output_room(std::size_t samples, double source_rate) {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(samples) * kTargetRate / source_rate)) + 16;
}

std::optional<std::vector<std::int16_t>> Converter::convert(std::span<const float> samples) {
  converted_.resize(output_room(samples.size(), source_rate_));
  std::size_t produced = 0;
  // The filter may hold some input back; feed it until it has taken the whole block.
  while (!samples.empty() && produced < converted_.size()) {
    auto taken = static_cast<spx_uint32_t>(samples.size());
    auto given = static_cast<spx_uint32_t>(converted_.size() - produced);
    if (speex_resampler_process_float(state_.get(), 0, samples.data(), &taken, converted_.data() + produced, &given) !=
        RESAMPLER_ERR_SUCCESS) {
      return std::nullopt;
    }
    if (taken == 0 && given == 0) break;
    produced += given;
    samples = samples.subspan(taken);
  }
  std::vector<std::int16_t> pcm(produced);
  std::transform(converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(produced), pcm.begin(), to_pcm16);
  return pcm;
}

}  // namespace capture_helper::converter
