#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Known tones played into the private server, and what the tests measure in the helper's PCM.
namespace capture_helper::testing {

// Plays a sine tone of the same phase on every channel into one sink, from its own thread, until it is
// destroyed. `latency` is the playback buffer: short to time the start, long to never underrun on a busy
// machine. Throws std::runtime_error when the playback stream cannot be opened. The blocking calls to the
// server are made on the player's own thread, and neither the constructor nor the destructor waits for
// them without end: a server that stops answering after it stood still fails a test, not hangs it.
class TonePlayer {
 public:
  TonePlayer(const std::string& server, const std::string& sink, int rate, int channels, double frequency,
             float amplitude, std::chrono::milliseconds latency = std::chrono::seconds(1));
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // When the first samples were handed to the server.
  std::chrono::steady_clock::time_point started_at() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The amplitude of the `frequency` component of 16-bit PCM at `rate`, as a fraction of full scale.
double amplitude_at(std::span<const std::int16_t> pcm, double rate, double frequency);

// The frequency (in steps of `step` Hz, below the Nyquist frequency) with the largest amplitude.
double dominant_frequency(std::span<const std::int16_t> pcm, double rate, double step = 5.0);

}  // namespace capture_helper::testing
