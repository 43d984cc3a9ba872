#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// The microphone and the computer's sound on one timeline: each side's converted samples go out as the
// two channels of one stream of frames, the samples of the same instant side by side.
//
// The sound server hands each side over at its own pace, so each side's place is read from when its
// samples arrive: a side's first sample was taken, at the latest, as long before an arrival as the
// samples it has handed over so far last. The timeline starts when both sides have sound, at the later
// side's first sample (what the earlier side had before then is not part of the meeting's timeline);
// from then on a frame goes out as soon as both sides have its sample. A side that falls further than
// kLate behind the wall clock while the other has kept up for a while has lost its sound on the way
// (the server dropped it, or its device stopped): it is filled with silence up to that point and the
// silence is reported, so the two sides stay together and what is missing is counted. When both fall
// behind, the helper itself was held up: the server keeps their sound meanwhile, and it comes late but
// whole, one side's a moment before the other's.
namespace capture_helper::timeline {

using Clock = std::chrono::steady_clock;

enum class Side { You = 0, Them = 1 };

// The timeline's rate: the converted samples' rate.
inline constexpr double kRate = 24000.0;
// How far behind the wall clock a side may fall, while the other keeps up, before it counts as lost.
inline constexpr auto kLate = std::chrono::milliseconds(1000);
// A side within this of the wall clock keeps up (the server hands sound over every 40 ms or so)...
inline constexpr auto kOnTime = std::chrono::milliseconds(300);
// ...and one that has kept up this long shows that the helper is not held up.
inline constexpr auto kSteady = std::chrono::milliseconds(500);

// Receives frames of two interleaved 16-bit channels: the microphone's, then the computer's sound's.
using FrameSink = std::function<void(std::span<const std::int16_t> frames)>;
// Told of each stretch of silence put in for a side that lost its sound, in samples.
using GapSink = std::function<void(Side side, std::size_t samples)>;

class Timeline {
 public:
  Timeline(FrameSink frames, GapSink gaps);

  // One side's samples, arrived at `now`; sends on every frame both sides now have.
  void push(Side side, std::span<const std::int16_t> samples, Clock::time_point now);
  // Fills a side that fell too far behind (see above); called now and then even when no sound comes.
  void tick(Clock::time_point now);
  // At the end: what one side holds beyond the other goes out beside silence.
  void finish();

 private:
  struct Waiting {
    std::deque<std::int16_t> samples;
    std::uint64_t received = 0;
    // When its first sample was taken, at the latest: known from its first arrival on.
    std::optional<Clock::time_point> first;
    // Since when it has kept up without a break, as last looked at.
    std::optional<Clock::time_point> steady_since;
  };

  void begin_if_both();
  void fill_late(Clock::time_point now);
  void send(std::size_t frames);
  Waiting& of(Side side) { return sides_[static_cast<std::size_t>(side)]; }

  FrameSink frames_;
  GapSink gaps_;
  std::mutex lock_;
  Waiting sides_[2];
  std::optional<Clock::time_point> start_;  // the timeline's first frame
  std::uint64_t sent_ = 0;                  // frames sent since the start
  std::vector<std::int16_t> out_;           // room for the frames of one send, kept between sends
};

}  // namespace capture_helper::timeline
