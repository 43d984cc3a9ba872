#pragma once

#include "common/result.h"

#include <string>
#include <vector>

// The microphones the sound server has now: its sources that are not an output's monitor (PipeWire
// serves the same API), by the name the capture helper is told to record and the description a person
// reads. Two devices of the same kind have the same description and names apart.
namespace capture_core::system_audio {

struct Microphone {
  std::string name;
  std::string description;
  bool operator==(const Microphone&) const = default;
};

// Asks the server of the environment (PULSE_SERVER, else the user's own) once; an error when there is
// no server to ask or it breaks off.
common::Result<std::vector<Microphone>> list_microphones();

}  // namespace capture_core::system_audio
