#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "capture-helper/audio.h"
#include "capture-helper/backend.h"
#include "capture-helper/converter.h"
#include "capture-helper/events.h"
#include "capture-helper/level_timer.h"
#include "capture-helper/options.h"
#include "capture-helper/timeline.h"

// The helper's run: start-up in its fixed order over a sound backend, the sample blocks, the level
// events and the teardown. The process around it (standard input, signals, exit) lives in main.
namespace capture_helper::helper {

// The level events' period.
inline constexpr auto kLevelPeriod = std::chrono::milliseconds(100);

// Receives each converted block of 16-bit PCM: mono, or with the sides apart frames of two channels.
using PcmSink = std::function<void(std::span<const std::int16_t> pcm)>;

class Helper {
 public:
  Helper(backend::AudioBackend& backend, events::EventWriter& events, PcmSink pcm);
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Runs start-up up to the level timer. On a fatal step it emits the "error" event and answers the
  // reason word; the audio objects made so far are left as they are (the process exits next).
  std::optional<std::string_view> start(const options::Options& options);

  // Tears down once: level timer, listeners, streams, keep-alive tone, capture objects, then "stopped".
  // A later call answers false at once, without waiting for the first.
  bool teardown();

 private:
  std::optional<std::string_view> start_streams();
  void on_tap_only(audio::BufferList buffers);
  void on_tap_for_mix(audio::BufferList buffers);
  void on_mic(audio::BufferList buffers);
  void on_other_output(std::uint32_t output, audio::BufferList buffers, backend::Taken taken);
  void emit_mono(std::span<const float> samples);
  void on_side(timeline::Side side, std::span<const float> samples, backend::Taken taken);
  void watch();

  backend::AudioBackend& backend_;
  events::EventWriter& events_;
  PcmSink pcm_;

  bool include_mic_ = true;
  bool sides_ = false;
  double master_rate_ = backend::kFallbackRate;
  std::optional<converter::Converter> converter_;
  // With the sides apart: the computer's sound's own converter and limiter, and the timeline.
  std::optional<converter::Converter> tap_converter_;
  std::optional<audio::Limiter> limiter_;
  std::unique_ptr<timeline::Timeline> timeline_;
  // Each other output in use: its own converter and limiter, as its stream's own. Only the backend's
  // thread touches them.
  struct OtherOutput {
    converter::Converter converter;
    audio::Limiter limiter;
  };
  std::map<std::uint32_t, OtherOutput> other_outputs_;
  audio::Ring ring_;
  audio::Level level_;
  bool tap_io_ = false;
  bool mic_io_ = false;
  std::unique_ptr<level_timer::LevelTimer> level_timer_;

  std::mutex teardown_lock_;
  bool torn_down_ = false;
};

}  // namespace capture_helper::helper
