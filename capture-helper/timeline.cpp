#include "capture-helper/timeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace capture_helper::timeline {
namespace {

Clock::duration lasting(std::uint64_t samples) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(samples) / kRate));
}

std::uint64_t samples_in(Clock::duration span) {
  const double seconds = std::chrono::duration<double>(span).count();
  return seconds <= 0.0 ? 0 : static_cast<std::uint64_t>(std::llround(seconds * kRate));
}

}  // namespace

Timeline::Timeline(FrameSink frames, GapSink gaps) : frames_(std::move(frames)), gaps_(std::move(gaps)) {}

void Timeline::push(Side side, std::span<const std::int16_t> samples, Clock::time_point now) {
  const std::lock_guard guard(lock_);
  Waiting& waiting = of(side);
  waiting.received += samples.size();
  waiting.samples.insert(waiting.samples.end(), samples.begin(), samples.end());
  // Before the start each arrival may place the side's first sample earlier (an arrival is never early).
  if (!start_ && !samples.empty()) {
    const Clock::time_point first = now - lasting(waiting.received);
    waiting.first = waiting.first ? std::min(*waiting.first, first) : first;
  }
  begin_if_both();
  fill_late(now);
  send(std::min(sides_[0].samples.size(), sides_[1].samples.size()));
}

void Timeline::tick(Clock::time_point now) {
  const std::lock_guard guard(lock_);
  fill_late(now);
  send(std::min(sides_[0].samples.size(), sides_[1].samples.size()));
}

void Timeline::finish() {
  const std::lock_guard guard(lock_);
  if (!start_) return;
  const std::size_t longest = std::max(sides_[0].samples.size(), sides_[1].samples.size());
  for (Waiting& waiting : sides_) waiting.samples.resize(longest, 0);
  send(longest);
}

void Timeline::begin_if_both() {
  if (start_ || !sides_[0].first || !sides_[1].first) return;
  start_ = std::max(*sides_[0].first, *sides_[1].first);
  for (Waiting& waiting : sides_) {
    const std::size_t before = std::min<std::uint64_t>(samples_in(*start_ - *waiting.first), waiting.samples.size());
    waiting.samples.erase(waiting.samples.begin(), waiting.samples.begin() + static_cast<std::ptrdiff_t>(before));
  }
}

void Timeline::fill_late(Clock::time_point now) {
  if (!start_) return;
  const std::uint64_t reached[2] = {sent_ + sides_[0].samples.size(), sent_ + sides_[1].samples.size()};
  const std::uint64_t on_time = samples_in(now - *start_ - kOnTime);
  for (std::size_t k = 0; k < 2; ++k) {
    auto& since = sides_[k].steady_since;
    since = reached[k] >= on_time ? since.value_or(now) : std::optional<Clock::time_point>();
  }
  if (now - *start_ < kLate) return;
  const std::uint64_t due = samples_in(now - *start_ - kLate);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& other = sides_[1 - k].steady_since;
    if (reached[k] >= due || !other || now - *other < kSteady) continue;
    const auto missing = static_cast<std::size_t>(due - reached[k]);
    sides_[k].samples.resize(sides_[k].samples.size() + missing, 0);
    gaps_(static_cast<Side>(k), missing);
  }
}

void Timeline::send(std::size_t frames) {
  if (!start_ || frames == 0) return;
  out_.resize(2 * frames);
  for (std::size_t k = 0; k < 2; ++k) {
    auto& samples = sides_[k].samples;
    for (std::size_t i = 0; i < frames; ++i) out_[2 * i + k] = samples[i];
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(frames));
  }
  sent_ += frames;
  frames_(out_);
}

}  // namespace capture_helper::timeline
