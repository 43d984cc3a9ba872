#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture-helper/backend.h"
#include "capture-helper/timeline.h"

// The status lines on standard error: one compact JSON object per line.
namespace capture_helper::events {

using Json = nlohmann::json;

Json started();
Json error(std::string_view reason);
Json device_changed(const backend::OutputChange& change, double assumed_rate);
Json rate_changed(double tap_rate, double assumed_rate);
Json stopped();
// With the sides apart: the microphone muted or unmuted in the sound system.
Json mic_muted(bool muted);
// The microphone recorded from now on: its sound system name and description, and whether it is the one
// asked for; a null name while there is none.
Json mic(const std::optional<backend::MicSource>& source);
// The sound server went away; it is back and recording again.
Json server_lost();
Json server_back();
// With the sides apart: silence put in for a side whose sound was lost on the way ("you" or "them"),
// in seconds.
Json gap(timeline::Side side, std::size_t samples);

// The event as one line ending in "\n"; none when it cannot be serialised (text that is not UTF-8).
std::optional<std::string> to_line(const Json& event);

// Room for any "levels" line.
using LevelsLine = std::array<char, 64>;

// The "levels" event's line, {"event":"levels","peak":peak}, byte for byte what to_line gives for that
// object, written into `buffer` without allocating: the level timer sends ten a second.
std::string_view levels_line(float peak, LevelsLine& buffer);

// Writes whole event lines; lines from different threads never interleave.
class EventWriter {
 public:
  using Sink = std::function<void(std::string_view line)>;

  explicit EventWriter(Sink sink);

  // Writes the event, or nothing when it cannot be serialised.
  void emit(const Json& event);
  // Writes a line made ready by the caller, "\n" included.
  void emit_line(std::string_view line);

 private:
  std::mutex lock_;
  Sink sink_;
};

}  // namespace capture_helper::events
