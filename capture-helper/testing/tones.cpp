/*
 * Plays a sine tone into a sound server from a detached thread and measures tones in recorded PCM.
 * The player's thread and its owner meet in one shared block: the thread sets flags for "opened"
 * and "ended", the owner asks it to stop, and both of the owner's waits have a time limit. The two
 * measuring functions are independent of the player: one computes the strength of a single
 * frequency, the other tries a row of frequencies and keeps the strongest.
 */
#include "capture-helper/testing/tones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>

namespace capture_helper::testing {
namespace {

struct FreeSimple {
  void operator()(pa_simple* simple) const { pa_simple_free(simple); }
};

// How long the owner waits for the server to open the stream, and for the player to end.
constexpr auto kAnswer = std::chrono::seconds(10);

}  // namespace

// What the player's thread shares with its owner; the thread keeps it for as long as it runs, so an owner
// that stopped waiting for it can go.
struct TonePlayer::Shared {
  std::atomic<bool> stop = false;
  // The clock's zero point means that no block has been written yet.
  std::atomic<std::chrono::steady_clock::time_point> started_at{};
  // Guards the two flags and the error text; the atomics above are used without it.
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  bool ended = false;
  std::string error;

  // The flag changes under the lock so that a waiter cannot check it, miss the change and then
  // sleep through the notification.
  void set(bool Shared::*flag) {
    {
      const std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
  // Returns the flag's value when the wait ends: false means that kAnswer passed first. A flag set
  // before the call returns at once.
  bool wait_for(bool Shared::*flag) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kAnswer, [&] { return this->*flag; });
  }
};

TonePlayer::TonePlayer(const std::string& server, const std::string& sink, int rate, int channels, double frequency,
                       float amplitude, std::chrono::milliseconds latency)
    : shared_(std::make_shared<Shared>()) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), static_cast<std::uint8_t>(channels)};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // The target length is the latency in bytes: one second of 48 kHz stereo float is 48000 * 2 * 4
  // = 384000. The fields set to -1 are left to the server.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency.count() * PA_USEC_PER_MSEC, &spec));
  attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);

  // Everything is captured by value, because the thread may outlive the constructor's arguments
  // and the player itself.
  std::thread([shared = shared_, server, sink, spec, attr, rate, channels, frequency, amplitude] {
    int error = 0;
    std::unique_ptr<pa_simple, FreeSimple> stream(
        pa_simple_new(server.c_str(), "zemly-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr, &attr, &error));
    if (!stream) {
      // The error is stored before `opened` is set, so an owner woken by the flag finds it. The
      // loop below is then skipped and the thread ends.
      const std::lock_guard lock(shared->mutex);
      shared->error = std::string("tone: cannot play: ") + pa_strerror(error);
    }
    shared->set(&Shared::opened);
    const int frames = rate / 100;  // 10 ms a write; the server paces the writes
    std::vector<float> block(static_cast<std::size_t>(frames * channels));
    // The frame count runs on from block to block, so the sine has no jump at a block's edge.
    // `stop` is looked at between writes, not during one.
    for (long long frame = 0; stream && !shared->stop;) {
      for (int i = 0; i < frames; ++i, ++frame) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate;
        for (int c = 0; c < channels; ++c) block[static_cast<std::size_t>(i * channels + c)] = amplitude * static_cast<float>(std::sin(phase));
      }
      if (shared->started_at.load() == std::chrono::steady_clock::time_point{}) shared->started_at = std::chrono::steady_clock::now();
      if (pa_simple_write(stream.get(), block.data(), block.size() * sizeof(float), nullptr) < 0) break;
    }
    // The stream is freed before `ended` is set, so a destructor that sees the flag returns with
    // the stream already closed.
    stream.reset();
    shared->set(&Shared::ended);
  }).detach();

  if (!shared_->wait_for(&Shared::opened)) {
    // The destructor will not run after this throw, so the thread is told here to stop if the
    // server opens the stream later.
    shared_->stop = true;
    throw std::runtime_error("tone: the sound server did not open the stream in time");
  }
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->error.empty()) throw std::runtime_error(shared_->error);
}

TonePlayer::~TonePlayer() {
  shared_->stop = true;
  if (!shared_->wait_for(&Shared::ended)) std::cerr << "tone: the sound server stopped taking the tone; its player is left\n";
}

// Holds the clock's zero point until the thread reaches its first write, which can be after the
// constructor returns.
std::chrono::steady_clock::time_point TonePlayer::started_at() const { return shared_->started_at.load(); }

double amplitude_at(std::span<const std::int16_t> pcm, double rate, double frequency) {
  if (pcm.empty()) return 0.0;
  // Goertzel: one frequency's component without a full transform.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double previous = 0.0;
  double before = 0.0;
  for (const std::int16_t sample : pcm) {
    const double current = sample / 32768.0 + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  // Rounding can leave this a little below zero when the component is absent; the max below keeps
  // the square root from giving NaN.
  const double power = previous * previous + before * before - coefficient * previous * before;
  // A sine of amplitude A over N samples gives a magnitude near A * N / 2, hence the 2 and the
  // division: 6000 over 24000 samples is 0.5.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(pcm.size());
}

// Runs amplitude_at once per candidate: 2399 passes at 24 kHz in steps of 5 Hz. `step` must be
// above zero or the loop does not advance. Equal amplitudes keep the lower frequency, so silence
// gives `step` itself.
double dominant_frequency(std::span<const std::int16_t> pcm, double rate, double step) {
  double best = 0.0;
  double best_amplitude = -1.0;
  for (double frequency = step; frequency < rate / 2; frequency += step) {
    const double amplitude = amplitude_at(pcm, rate, frequency);
    if (amplitude > best_amplitude) {
      best = frequency;
      best_amplitude = amplitude;
    }
  }
  return best;
}

}  // namespace capture_helper::testing
