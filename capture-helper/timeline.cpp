#include "capture-helper/timeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace capture_helper::timeline {
namespace {

// Samples in a span of time, rounded, negative before the timeline's start.
std::int64_t offset_of(Clock::duration span) {
  return std::llround(std::chrono::duration<double>(span).count() * kRate);
}

std::uint64_t samples_in(Clock::duration span) { return static_cast<std::uint64_t>(std::max<std::int64_t>(offset_of(span), 0)); }

}  // namespace

Timeline::Timeline(FrameSink frames, GapSink gaps) : frames_(std::move(frames)), gaps_(std::move(gaps)) {}

void Timeline::push(Side side, std::span<const std::int16_t> samples, Clock::time_point taken, Clock::time_point now) {
  const std::lock_guard guard(lock_);
  if (samples.empty()) return;
  Waiting& waiting = of(side);
  if (start_) {
    place(waiting, side, samples, taken, now);
  } else if (!waiting.first) {
    waiting.first = taken;
    // It keeps up from its first block on as long as it stays on time: a side that starts the timeline
    // alone has shown that by then, and the silent side is filled as soon as it is late.
    waiting.steady_since = now;
  }
  waiting.arrived = now;
  waiting.samples.insert(waiting.samples.end(), samples.begin(), samples.end());
  begin(now);
  fill_late(now);
  send(std::min(sides_[0].samples.size(), sides_[1].samples.size()));
}

void Timeline::begin(Clock::time_point now) {
  if (start_) return;
  const auto& you = sides_[0].first;
  const auto& them = sides_[1].first;
  if (you && them) {
    start_ = std::max(*you, *them);
  } else if (const auto& one = you ? you : them; one && now - *one >= kLate) {
    start_ = *one;
  } else {
    return;
  }
  for (Waiting& waiting : sides_) {
    if (!waiting.first) continue;
    const std::size_t before = std::min<std::uint64_t>(samples_in(*start_ - *waiting.first), waiting.samples.size());
    waiting.samples.erase(waiting.samples.begin(), waiting.samples.begin() + static_cast<std::ptrdiff_t>(before));
    waiting.placed = false;
  }
}

void Timeline::place(Waiting& waiting, Side side, std::span<const std::int16_t>& samples, Clock::time_point taken,
                     Clock::time_point now) {
  const auto reached = static_cast<std::int64_t>(sent_ + waiting.samples.size());
  const std::int64_t at = offset_of(taken - *start_);
  const bool first = std::exchange(waiting.placed, false);
  // A stretch lost on the way is also a stretch in which nothing came; one that long is never a waver.
  const std::int64_t quiet = waiting.arrived ? offset_of(now - *waiting.arrived) - static_cast<std::int64_t>(samples.size()) : 0;
  const std::int64_t hole = at - reached;
  const bool lost = hole > offset_of(kJitter) && (hole > offset_of(kLate) || quiet >= hole - offset_of(kJitter));
  if (hole > 0 && (first || lost)) {
    fill(waiting, side, static_cast<std::size_t>(at - reached));
  } else if (at < reached && first) {
    // Sound for a stretch that already holds silence, or from before the start: not part of the timeline.
    const auto before = static_cast<std::size_t>(std::min<std::int64_t>(reached - at, static_cast<std::int64_t>(samples.size())));
    samples = samples.subspan(before);
  }
}

void Timeline::fill(Waiting& waiting, Side side, std::size_t samples) {
  waiting.samples.resize(waiting.samples.size() + samples, 0);
  waiting.placed = true;
  gaps_(side, samples);
}

void Timeline::tick(Clock::time_point now) {
  const std::lock_guard guard(lock_);
  begin(now);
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
    fill(sides_[k], static_cast<Side>(k), static_cast<std::size_t>(due - reached[k]));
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
