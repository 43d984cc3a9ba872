#pragma once

// The frames of an Azure voice-live realtime session: what the owner sends (session set-up, audio,
// commit, clear) and how received frames read. Every frame is compact JSON with its keys in
// ascending byte order.

#include "capture/ai/live/live_io.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ai::azure::live_wire {

inline constexpr char kTranscriptionModel[] = "mai-transcribe-2";
inline constexpr int kSampleRate = 16000;

// The "session.update" set-up frame. Only the two-letter codes Azure knows are sent as "language";
// an empty phrase list sends no "phrase_list".
std::string session_update(std::string_view language, const std::vector<std::string>& phrase_list);
std::string audio_frame(std::span<const std::int16_t> samples);
std::string commit_frame();
std::string clear_frame();

// How a frame received during the set-up answers it.
struct SetupReply {
  enum class Kind { Unrelated, Accepted, Refused };
  Kind kind = Kind::Unrelated;
  std::string code;  // Refused: the service's error code, or "session", or empty
  bool operator==(const SetupReply&) const = default;
};
SetupReply setup_reply(std::string_view frame);

// A frame after the set-up.
live_io::Incoming parse(std::string_view frame);

}  // namespace ai::azure::live_wire
