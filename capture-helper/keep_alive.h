#pragma once

#include <cstdint>
#include <vector>

// The quiet tone played on the output while a microphone is captured, so the output keeps running.
namespace capture_helper::keep_alive {

inline constexpr float kAmplitude = 0.0008f;
// About 2π × 440: the phase step per second of a 440 Hz tone.
inline constexpr float kPhasePerSecond = 2764.6013f;

// Half a second of the tone at `rate`, `channels` interleaved channels that each carry the same tone from
// phase 0, to be played in a loop. Computed in single precision without wrapping the phase.
std::vector<float> tone(double rate, std::uint32_t channels);

}  // namespace capture_helper::keep_alive
