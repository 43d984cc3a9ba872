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

// Whether a stream lost sound on the way before a block whose time lies `hole` samples beyond where its
// last block ended, after `quiet` samples in which nothing came: a stretch lost is also a stretch in
// which nothing came, and one that long is never a waver.
bool lost_on_the_way(std::int64_t hole, std::int64_t quiet) {
  return hole > offset_of(kJitter) && (hole > offset_of(kLate) || quiet >= hole - offset_of(kJitter));
}

// How long `samples` take.
Clock::duration length_of(std::size_t samples) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(samples) / kRate));
}

// When a block of `samples` that came at `now` was taken. No sound is taken after it came: a server's
// timing that says so (its measurements can run ahead for a while after it went on again) would put
// the block beyond the wall clock and make the side longer than the meeting, so the block counts as
// ending as it came.
Clock::time_point taken_at_the_latest(Clock::time_point taken, Clock::time_point now, std::size_t samples) {
  return std::min(taken, now - length_of(samples));
}

}  // namespace

Timeline::Timeline(FrameSink frames, GapSink gaps) : frames_(std::move(frames)), gaps_(std::move(gaps)) {}

void Timeline::push(Side side, std::span<const std::int16_t> samples, Clock::time_point taken, Clock::time_point now,
                    bool anew) {
  const std::lock_guard guard(lock_);
  if (samples.empty()) return;
  Waiting& waiting = of(side);
  if (start_) {
    taken = take_lateness(waiting, taken, samples.size(), now, anew);
    place(waiting, side, samples, taken, now, anew);
  } else if (!waiting.first) {
    waiting.first = taken_at_the_latest(taken, now, samples.size());
    // It keeps up from its first block on as long as it stays on time: a side that starts the timeline
    // alone has shown that by then, and the silent side is filled as soon as it is late.
    waiting.steady_since = now;
  }
  waiting.arrived = now;
  waiting.samples.insert(waiting.samples.end(), samples.begin(), samples.end());
  begin(now);
  fill_late(now);
  send(ready(now));
}

void Timeline::begin(Clock::time_point now) {
  if (start_) return;
  const auto& you = sides_[0].first;
  const auto& them = sides_[1].first;
  if (you && them) {
    start_ = std::max(*you, *them);
  } else if (const auto& one = you ? you : them; one && now - *one >= kStartPatience) {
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
  // Other outputs' sound that came meanwhile is part of the computer's side from the start on.
  for (const Early& block : early_) add(block.output, block.samples, block.taken, block.arrived, block.anew);
  early_.clear();
}

Clock::time_point Timeline::take_lateness(Waiting& waiting, Clock::time_point taken, std::size_t samples,
                                          Clock::time_point now, bool anew) {
  const Clock::duration length = length_of(samples);
  const Clock::duration late = std::max(now - (taken + length), Clock::duration::zero());
  waiting.latency = anew ? Clock::duration::zero() : std::min(waiting.latency, late);
  taken = taken_at_the_latest(taken + waiting.latency, now, samples);
  const auto reached = static_cast<std::int64_t>(sent_ + waiting.samples.size());
  if (!waiting.placed || anew || offset_of(taken + length - *start_) > reached) {
    waiting.late_since.reset();
    return taken;
  }
  const Clock::duration behind = now - (taken + length);
  if (!waiting.late_since || behind < waiting.late_by - kJitter) {
    waiting.late_since = now;
    waiting.late_by = behind;
    return taken;
  }
  if (now - *waiting.late_since < kSteady) return taken;
  waiting.late_since.reset();
  waiting.latency += behind;
  return taken + behind;
}

void Timeline::place(Waiting& waiting, Side side, std::span<const std::int16_t>& samples, Clock::time_point taken,
                     Clock::time_point now, bool anew) {
  const auto reached = static_cast<std::int64_t>(sent_ + waiting.samples.size());
  const std::int64_t at = offset_of(taken - *start_);
  const bool first = std::exchange(waiting.placed, false);
  const std::int64_t quiet = waiting.arrived ? offset_of(now - *waiting.arrived) - static_cast<std::int64_t>(samples.size()) : 0;
  const std::int64_t hole = at - reached;
  // A stream made anew starts after the one before it ended: whatever lies between was not recorded. Its
  // timing may still put its first block a little before that end: it then follows on.
  if (hole > 0 && (first || anew || lost_on_the_way(hole, quiet))) {
    fill(waiting, side, static_cast<std::size_t>(at - reached));
  } else if (at < reached && first) {
    // Sound for a stretch that already holds silence, or from before the start: not part of the timeline.
    const auto before = static_cast<std::size_t>(std::min<std::int64_t>(reached - at, static_cast<std::int64_t>(samples.size())));
    samples = samples.subspan(before);
    // A block wholly within that stretch placed nothing: the next one, late sound too, is placed likewise.
    waiting.placed = samples.empty();
  } else {
    samples = samples.subspan(beyond_now(reached, samples.size(), now));
  }
}

std::size_t Timeline::beyond_now(std::int64_t at, std::size_t samples, Clock::time_point now) const {
  const auto count = static_cast<std::int64_t>(samples);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(at + count - offset_of(now - *start_ + kJitter), 0, count));
}

void Timeline::mix(std::uint32_t output, std::span<const std::int16_t> samples, Clock::time_point taken,
                   Clock::time_point now, bool anew) {
  const std::lock_guard guard(lock_);
  if (samples.empty()) return;
  taken = taken_at_the_latest(taken, now, samples.size());
  if (start_) {
    add(output, samples, taken, now, anew);
  } else {
    early_.push_back({output, {samples.begin(), samples.end()}, taken, now, anew});
  }
}

void Timeline::add(std::uint32_t output, std::span<const std::int16_t> samples, Clock::time_point taken,
                   Clock::time_point now, bool anew) {
  std::int64_t at = offset_of(taken - *start_);
  auto [other, made] = others_.try_emplace(output);
  // Placed as a side's blocks are: following on from the last, unless sound was lost in between.
  const std::int64_t quiet = offset_of(now - other->second.arrived) - static_cast<std::int64_t>(samples.size());
  const std::int64_t hole = at - other->second.next;
  const bool follows = !made && !(anew && hole > 0) && !lost_on_the_way(hole, quiet);
  if (follows) at = other->second.next;
  samples = samples.subspan(beyond_now(at, samples.size(), now));
  other->second = {follows ? other->second.since : at, at + static_cast<std::int64_t>(samples.size()), now};
  const auto sent = static_cast<std::int64_t>(sent_);
  const std::int64_t end = at + static_cast<std::int64_t>(samples.size());
  if (end <= sent) return;
  if (end - sent > static_cast<std::int64_t>(mixed_.size())) mixed_.resize(static_cast<std::size_t>(end - sent), 0);
  for (std::int64_t k = std::max(at, sent); k < end; ++k) {
    mixed_[static_cast<std::size_t>(k - sent)] += samples[static_cast<std::size_t>(k - at)];
  }
}

void Timeline::fill(Waiting& waiting, Side side, std::size_t samples) {
  const auto from = static_cast<std::int64_t>(sent_ + waiting.samples.size());
  waiting.samples.resize(waiting.samples.size() + samples, 0);
  waiting.placed = true;
  const std::int64_t covered = side == Side::Them ? covered_by_others(from, from + static_cast<std::int64_t>(samples)) : 0;
  if (covered < static_cast<std::int64_t>(samples)) gaps_(side, samples - static_cast<std::size_t>(covered));
}

std::int64_t Timeline::covered_by_others(std::int64_t from, std::int64_t to) const {
  std::int64_t covered = 0;
  for (const auto& [output, other] : others_) {
    covered = std::max(covered, std::min(to, other.next) - std::max(from, other.since));
  }
  return covered;
}

void Timeline::tick(Clock::time_point now) {
  const std::lock_guard guard(lock_);
  begin(now);
  fill_late(now);
  send(ready(now));
}

std::size_t Timeline::ready(Clock::time_point now) {
  std::size_t frames = std::min(sides_[0].samples.size(), sides_[1].samples.size());
  // Another output's blocks may come a little after the default output's for the same stretch, and
  // after a hold-up the server hands over what it kept of each stream in turn: the computer's side
  // waits for every output still delivering, and forgets one that stopped while the helper kept up.
  std::optional<Clock::time_point> kept_up;
  for (const Waiting& waiting : sides_) {
    if (waiting.steady_since) kept_up = std::min(kept_up.value_or(*waiting.steady_since), *waiting.steady_since);
  }
  for (auto other = others_.begin(); other != others_.end();) {
    if (kept_up && now - std::max(other->second.arrived, *kept_up) >= kOnTime) {
      other = others_.erase(other);
      continue;
    }
    const std::int64_t reached = std::max<std::int64_t>(other->second.next - static_cast<std::int64_t>(sent_), 0);
    frames = std::min(frames, static_cast<std::size_t>(reached));
    ++other;
  }
  return frames;
}

void Timeline::finish() {
  const std::lock_guard guard(lock_);
  if (!start_) return;
  const std::size_t longest = std::max({sides_[0].samples.size(), sides_[1].samples.size(), mixed_.size()});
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
  const std::size_t mixed = std::min(frames, mixed_.size());
  for (std::size_t i = 0; i < mixed; ++i) {
    const std::int32_t sum = out_[2 * i + 1] + mixed_[i];
    out_[2 * i + 1] = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum, INT16_MIN, INT16_MAX));
  }
  mixed_.erase(mixed_.begin(), mixed_.begin() + static_cast<std::ptrdiff_t>(mixed));
  sent_ += frames;
  frames_(out_);
}

}  // namespace capture_helper::timeline
