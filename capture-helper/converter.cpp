#include "capture-helper/converter.h"

#include <cmath>
#include <samplerate.h>

namespace capture_helper::converter {

void Converter::Free::operator()(SRC_STATE_tag* state) const { src_delete(state); }

Converter::Converter(std::unique_ptr<SRC_STATE_tag, Free> state, double source_rate)
    : state_(std::move(state)), source_rate_(source_rate) {}

std::optional<Converter> Converter::create(double source_rate) {
  if (!std::isfinite(source_rate) || source_rate <= 0.0) return std::nullopt;
  if (!src_is_valid_ratio(kTargetRate / source_rate)) return std::nullopt;
  int error = 0;
  // The fastest band-limited converter: clean enough for speech and well inside the CPU budget.
  std::unique_ptr<SRC_STATE_tag, Free> state(src_new(SRC_SINC_FASTEST, 1, &error));
  if (!state) return std::nullopt;
  return Converter(std::move(state), source_rate);
}

std::size_t Converter::output_room(std::size_t samples, double source_rate) {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(samples) * kTargetRate / source_rate)) + 16;
}

std::optional<std::vector<std::int16_t>> Converter::convert(std::span<const float> samples) {
  const std::size_t room = output_room(samples.size(), source_rate_);
  std::vector<float> converted;
  std::vector<float> chunk(room);
  SRC_DATA data{};
  data.src_ratio = kTargetRate / source_rate_;
  data.end_of_input = 0;
  // The filter may hold some input back; feed it until it has taken the whole block.
  while (!samples.empty()) {
    data.data_in = samples.data();
    data.input_frames = static_cast<long>(samples.size());
    data.data_out = chunk.data();
    data.output_frames = static_cast<long>(chunk.size());
    if (src_process(state_.get(), &data) != 0) return std::nullopt;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    converted.insert(converted.end(), chunk.begin(), chunk.begin() + data.output_frames_gen);
    samples = samples.subspan(static_cast<std::size_t>(data.input_frames_used));
  }
  std::vector<std::int16_t> pcm(converted.size());
  src_float_to_short_array(converted.data(), pcm.data(), static_cast<int>(converted.size()));
  return pcm;
}

}  // namespace capture_helper::converter
