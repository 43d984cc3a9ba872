#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace capture_helper::options {

// What the parent asks for on the first line of standard input.
struct Options {
  // Also capture a microphone and mix it with the computer's sound.
  bool include_mic = true;
  // The microphone to use; when absent or unknown the default input is used.
  std::optional<std::string> mic_device_uid;
  // Keep the two sides apart rather than mixed: with the microphone, the PCM is two interleaved channels,
  // the microphone's and the computer's sound's, on one timeline.
  bool sides = false;

  bool operator==(const Options&) const = default;
};

// Decodes the options line. Unknown keys are ignored; a line that is not a JSON object, or that has a
// known key of the wrong type, gives the defaults as a whole.
Options parse(std::string_view line);

}  // namespace capture_helper::options
