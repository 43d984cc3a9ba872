#pragma once

// The frames of a Google Live (BidiGenerateContent) session: what the owner sends (set-up, audio,
// end of the audio stream) and how received frames read. Every frame is compact JSON with its keys
// in ascending byte order.

#include "capture/ai/live/live_io.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ai::google::live_wire {

// The set-up frame. Only the two-letter codes of the service's table are sent as "languageCodes".
std::string setup_frame(std::string_view model_path, std::string_view language);
std::string audio_frame(std::span<const std::int16_t> samples);
std::string stream_end_frame();

live_io::Incoming parse(std::string_view frame);
// The value's "text" member when it is a string, else empty.
std::string text_of(const nlohmann::json& value);

}  // namespace ai::google::live_wire
