#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture-helper/audio.h"

// What the helper needs of the sound system: a tap on the computer's sound output, optionally a
// microphone, a keep-alive tone and two change listeners. The helper decides the order of the steps and
// what each failure means; a backend only carries them out.
namespace capture_helper::backend {

// Rates and identifiers fall back like the device look-ups: a rate that cannot be read is 48000.
inline constexpr double kFallbackRate = 48000.0;

using Clock = std::chrono::steady_clock;

// When, by the sound server's timing of its stream, a block's first sample was taken, and whether the
// block is the first of a stream made anew (another device, a server connected again): its sound then
// does not follow on from the sound before it, whatever lies between.
struct Taken {
  Clock::time_point at;
  bool anew = false;
};

// Called with each block of samples a capture stream delivers.
using IoBlock = std::function<void(audio::BufferList, Taken taken)>;

// Called with each block of an output other than the default one, as IoBlock; `output` tells the outputs
// apart.
using OutputBlock = std::function<void(std::uint32_t output, audio::BufferList, Taken taken)>;

// The system's default output device.
struct OutputDevice {
  std::string uid;  // "?" when it cannot be read
  double rate = kFallbackRate;
};

// A change of the default output device, as reported to the helper.
struct OutputChange {
  std::optional<OutputDevice> output;  // none when there is no default output device
  double tap_rate = kFallbackRate;     // the tapped device's rate as read now
};

// What keeps the outputs running while the meeting is recorded: the quiet tone, heard in a mix of the
// microphone and the computer's sound, or silence when the computer's side is recorded apart (a tone would
// be heard in it).
enum class KeepAlive { Tone, Silence };

// The microphone being recorded.
struct MicSource {
  std::string name;         // the sound system's own name for it
  std::string description;  // the name people see
  // False when another one was asked for and is not there, or when it stands in for a default input
  // that is no microphone.
  bool chosen = true;

  bool operator==(const MicSource&) const = default;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Start-up steps; each answers whether it succeeded.
  // Finds the computer's sound output to tap.
  virtual bool create_tap() = 0;
  // Creates the capture object that carries the tap.
  virtual bool create_aggregate() = 0;
  // The tapped device's nominal rate: the rate of the tap's blocks.
  virtual double tap_rate() = 0;
  // Chooses the microphone: the device with this identifier (or, where devices have one, this
  // description), else the default input, else (the default input being no microphone) the first
  // microphone. Its nominal rate (the rate of its blocks), or none when there is no microphone.
  virtual std::optional<double> find_mic(const std::optional<std::string>& uid) = 0;
  virtual bool create_tap_io(IoBlock block) = 0;
  virtual bool start_tap() = 0;
  // Besides the tap, records every other output in use (another program plays into it), following
  // outputs and players as they come and go; its blocks are at the tap's rate. Failures are not reported.
  virtual void tap_other_outputs(OutputBlock block) = 0;
  virtual bool create_mic_io(IoBlock block) = 0;
  virtual bool start_mic() = 0;
  // Starts the keep-alive on the output; failures are not reported.
  virtual void start_keep_alive(KeepAlive kind) = 0;

  // Listeners; a listener that cannot be added stays silent. Handlers run on the backend's own thread.
  virtual void watch_default_output(std::function<void(const OutputChange&)> handler) = 0;
  virtual void watch_tap_rate(std::function<void(double tap_rate)> handler) = 0;
  // Tells whether the microphone is muted in the sound system: once at once, then at each change.
  virtual void watch_mic_mute(std::function<void(bool muted)> handler) = 0;
  // Tells which microphone is recorded: once at once, then at each change; none while there is none.
  virtual void watch_mic(std::function<void(const std::optional<MicSource>& mic)> handler) = 0;
  // Tells when the sound server goes away (false) and when it is connected again and recording (true).
  virtual void watch_server(std::function<void(bool connected)> handler) = 0;

  // Teardown steps, in the order the helper calls them. When a step returns, its handlers and blocks
  // are no longer running and will not be called again.
  virtual void remove_listeners() = 0;
  virtual void stop_mic() = 0;
  virtual void stop_tap() = 0;
  virtual void stop_keep_alive() = 0;
  virtual void destroy() = 0;
};

}  // namespace capture_helper::backend
