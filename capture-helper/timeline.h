#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// The microphone and the computer's sound on one timeline: each side's converted samples go out as the two
// channels of one stream of frames, the samples of the same instant side by side.
//
// Each block comes with the time its first sample was taken, by the sound server's own timing of its stream,
// so a block that comes late (the helper was held up) still goes where it belongs; one whose time says it was
// taken after it came (a server's measurements can run ahead just after it went on again) counts as ending as
// it came, and no block that follows on from the one before goes beyond the present (see beyond_now). The
// timeline starts at the later side's first sample when both have sound (what the earlier side had before
// then is not part of it), or at the first sample of a side that has had sound for kStartPatience while the
// other has none: the other then counts as missing until its sound comes. A side's first sound after the
// start, and its first sound after silence was put in for it, go exactly where their time says; so does the
// first block of a stream made anew (another device) that lies beyond the side's last sample, as what lies
// between two streams was not recorded, however short; later blocks follow on from the side's last sample,
// unless their time is more than kJitter beyond it and nothing came for about as long (or their time is more
// than kLate beyond it): then the sound in between was lost (the server dropped it, the device paused, the
// stream was made anew) and is put in as silence and reported. The server's timing wavers by tens of
// milliseconds while the sound keeps coming. A side that falls further than kLate behind the wall clock while
// the other has kept up for a while is filled with silence up to that point and the silence is reported, so
// the other side goes out and what is missing is counted; sound that then comes for a stretch already filled
// is dropped, as it was already counted as lost, unless it keeps coming so at the real rate (see
// take_lateness). When both fall behind, the helper itself was held up: the
// server keeps their sound meanwhile, and it comes late but whole.
//
// The computer's side is what every output plays: besides the default output, whose stream drives that side
// as above, other outputs in use are added in, each placed by its own stream's timing. Silence put in for the
// default output where another output's sound covers that stretch is no loss of the computer's sound (an idle
// default output waking up late while a call plays into a headset), and is not reported; where none does (the
// server stood still, and every output lost its sound), it is.
namespace capture_helper::timeline {

using Clock = std::chrono::steady_clock;

enum class Side { You = 0, Them = 1 };

// The timeline's rate: the converted samples' rate.
inline constexpr double kRate = 24000.0;
// How far a block's time may lie beyond its side's last sample before the sound in between may count as
// lost: more than the server's timing of a stream wavers by from one measurement to the next (some tens
// of milliseconds on PulseAudio, up to about 0.1 s on PipeWire).
inline constexpr auto kJitter = std::chrono::milliseconds(120);
// How far behind the wall clock a side may fall, while the other keeps up, before it counts as lost.
inline constexpr auto kLate = std::chrono::milliseconds(1000);
// How long a side with sound waits at the start for the other's first sound: the streams are made one
// after the other, and a device waking up (an idle output, a microphone nobody recorded) may take a
// second or more to deliver on a busy machine.
inline constexpr auto kStartPatience = std::chrono::milliseconds(2000);
// A side within this of the wall clock keeps up (the server hands sound over every 40 ms or so)...
inline constexpr auto kOnTime = std::chrono::milliseconds(300);
// ...and one that has kept up this long shows that the helper is not held up: after a hold-up the server
// hands over what it kept of each stream in turn, and one side may catch up a while before the other.
inline constexpr auto kSteady = std::chrono::milliseconds(1000);

// Receives frames of two interleaved 16-bit channels: the microphone's, then the computer's sound's.
using FrameSink = std::function<void(std::span<const std::int16_t> frames)>;
// Told of each stretch of silence put in for a side that lost its sound, in samples.
using GapSink = std::function<void(Side side, std::size_t samples)>;

class Timeline {
 public:
  Timeline(FrameSink frames, GapSink gaps);

  // One side's samples, the first taken at `taken`, arrived at `now`, `anew` when they are the first of a
  // stream made anew; sends on every frame both sides now have.
  void push(Side side, std::span<const std::int16_t> samples, Clock::time_point taken, Clock::time_point now,
            bool anew = false);
  // Another output's samples, the first taken at `taken`, arrived at `now`, added into the computer's
  // side with clipping. Its blocks are placed as a side's are (a block follows on from the output's last
  // one unless sound was lost in between or its stream was made anew);
  // sound for frames already sent, or from before the start, is dropped; sound that comes before the
  // timeline starts waits for the start. Frames wait for every output that delivered within kOnTime,
  // and while no side has kept up (the helper was held up) for every output: after a hold-up, each
  // output has kOnTime from when a side caught up to hand over what the server kept of it.
  void mix(std::uint32_t output, std::span<const std::int16_t> samples, Clock::time_point taken, Clock::time_point now,
           bool anew = false);
  // Fills a side that fell too far behind (see above); called now and then even when no sound comes.
  void tick(Clock::time_point now);
  // At the end: what one side holds beyond the other goes out beside silence.
  void finish();

 private:
  struct Waiting {
    std::deque<std::int16_t> samples;
    // When its first sample was taken, while the timeline has not started.
    std::optional<Clock::time_point> first;
    // When its last block came.
    std::optional<Clock::time_point> arrived;
    // Its next block goes exactly where its time says: silence was put in, or it had no sound at the start.
    bool placed = true;
    // Since when it has kept up without a break (from its first block on), as last looked at.
    std::optional<Clock::time_point> steady_since;
    // How much later than their time its blocks go (see take_lateness).
    Clock::duration latency{};
    // Since when its blocks have come for a stretch already filled, none less late than `late_by`
    // (but for the server's waver) than the first of them.
    std::optional<Clock::time_point> late_since;
    Clock::duration late_by{};
  };

  void begin(Clock::time_point now);
  // A side whose blocks come at the real rate, each for a stretch already filled (its stream carries a
  // lasting backlog after the server stood still), would stay silence for as long as the backlog lasts:
  // once its blocks have come so for kSteady without catching up, their lateness becomes the side's
  // latency, and its sound goes on from the present, the stretch up to it counted once as lost. The
  // latency shrinks as the backlog does, and a stream made anew has none.
  Clock::time_point take_lateness(Waiting& waiting, Clock::time_point taken, std::size_t samples, Clock::time_point now,
                                  bool anew);
  void place(Waiting& waiting, Side side, std::span<const std::int16_t>& samples, Clock::time_point taken,
             Clock::time_point now, bool anew);
  // How many of the `samples` of a block that would go at `at` (samples since the start) lie beyond
  // the present, by more than the server's timing, which placed the side, wavers by. A server that stood
  // still renders the time it missed at once when it goes on, and its streams hand that over faster than
  // time passes: following on, it would run a side ahead of the wall clock, and the recordings past the
  // meeting's end. The block's first samples are dropped instead, as the stretch they belong to was
  // already counted as lost.
  std::size_t beyond_now(std::int64_t at, std::size_t samples, Clock::time_point now) const;
  // Puts in silence for a side and reports it, but for the computer's side only what no other output's
  // sound covers.
  void fill(Waiting& waiting, Side side, std::size_t samples);
  // Adds another output's samples in (see mix).
  void add(std::uint32_t output, std::span<const std::int16_t> samples, Clock::time_point taken, Clock::time_point now,
           bool anew);
  // How much of the stretch from `from` to `to` (samples since the start) the longest unbroken run of
  // another output's sound covers.
  std::int64_t covered_by_others(std::int64_t from, std::int64_t to) const;
  void fill_late(Clock::time_point now);
  // How many frames both sides and every other output still delivering have.
  std::size_t ready(Clock::time_point now);
  void send(std::size_t frames);
  Waiting& of(Side side) { return sides_[static_cast<std::size_t>(side)]; }

  FrameSink frames_;
  GapSink gaps_;
  std::mutex lock_;
  Waiting sides_[2];
  std::optional<Clock::time_point> start_;  // when the timeline's first frame was taken
  std::uint64_t sent_ = 0;                  // frames sent since the start
  std::vector<std::int16_t> out_;           // room for the frames of one send, kept between sends
  struct Other {
    std::int64_t since = 0;       // where its sound began to come without a loss, in samples since the start
    std::int64_t next = 0;        // where its last block ended
    Clock::time_point arrived{};  // when its last block came
  };
  std::deque<std::int32_t> mixed_;             // the other outputs' sum for the frames from sent_ on
  std::map<std::uint32_t, Other> others_;      // by output
  // Other outputs' blocks that came before the start.
  struct Early {
    std::uint32_t output = 0;
    std::vector<std::int16_t> samples;
    Clock::time_point taken;
    Clock::time_point arrived;
    bool anew = false;
  };
  std::vector<Early> early_;
};

}  // namespace capture_helper::timeline
