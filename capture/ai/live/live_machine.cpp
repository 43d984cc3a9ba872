/*
 * Decides what a session's owner should do next, from audio, messages, connection results and
 * clock ticks; it does no I/O and returns Actions. A session goes from Connecting to Live in
 * connected(), to Closing in rotate() or restart(), and back to Connecting in session_ended().
 * Audio, messages and ends that name a session other than current_ are ignored, so late events of
 * a replaced session change nothing. The failure flags and back-off counters are shared by the
 * connect, sign-in and session-end paths, so a change to one affects the others.
 */
#include "capture/ai/live/live_machine.h"

#include <algorithm>
#include <cmath>

namespace ai::live_machine {
namespace {

constexpr std::uint32_t kSpeechLevel = 300;      // a parcel above this level is speech
constexpr double kSilenceFlushMs = 350.0;        // quiet after speech that commits it
constexpr double kBackstopMs = 10000.0;          // speech that is committed even without a pause
constexpr Ms kShortSessionMs = 5000;             // a session that ends sooner counts as a failure
constexpr Ms kLongSessionMs = 60000;             // a session that lasted this long resets the back-off
constexpr Ms kWatchSpeechMs = 30000;             // the watchdog needs speech this recent
// One more than the speech window, so when both tests hold, the last speech came after the last
// message: the service owes an answer.
constexpr Ms kWatchQuietMs = 30001;              // ... and this long without a message
constexpr Ms kHoldMs = 90001;                    // a restart is held back at most this long
constexpr std::size_t kBackoffSteps = sizeof kBackoff / sizeof kBackoff[0];

// Gives 0 when `then` lies ahead of `now`, so times slightly out of order do not produce a bogus
// age.
Ms since(Ms now, Ms then) { return now > then ? now - then : 0; }

// An index past the table stays on its last step, so endless retries keep that delay.
Ms backoff(std::uint64_t index) { return kBackoff[std::min<std::uint64_t>(index, kBackoffSteps - 1)]; }

// Root mean square of the parcel, summed in double so the squares cannot overflow. The span must
// not be empty, as the sum is divided by its size; audio() returns before that.
std::uint32_t level(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (std::int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  return static_cast<std::uint32_t>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace

std::string_view name(End end) { return end == End::Clean ? "Clean" : "Failed"; }

std::string_view name(FlushReason reason) {
  switch (reason) {
    case FlushReason::Silence: return "Silence";
    case FlushReason::Backstop: return "Backstop";
    case FlushReason::Rotation: return "Rotation";
    case FlushReason::GoAway: return "GoAway";
    case FlushReason::Watchdog: return "Watchdog";
    case FlushReason::Stop: return "Stop";
  }
  return "";
}

std::string_view name(RotateReason reason) { return reason == RotateReason::Timer ? "Timer" : "GoAway"; }

// Claims the uncommitted speech: true tells the caller to flush, and clearing the state here keeps
// the same speech from being flushed twice.
bool Machine::take_pending() {
  if (!pending_) return false;
  pending_ = false;
  quiet_ = since_flush_ = idle_silence_ = 0;
  return true;
}

Actions Machine::audio(std::uint64_t session, Ms now, std::span<const std::int16_t> samples) {
  if (samples.empty() || session != current_) return {};
  // 16 samples make a millisecond at 16 kHz, so 1600 samples count as 100 ms. With such parcels
  // the fourth quiet one after speech takes quiet_ to 400 and triggers the flush.
  double ms = static_cast<double>(samples.size()) / 16.0;
  total_audio_ += ms;
  bool silence = false;
  if (level(samples) > kSpeechLevel) {
    last_speech_ = now;
    if (policy_.watch_from_speech && !first_speech_after_message_) first_speech_after_message_ = now;
    pending_ = true;
    quiet_ = 0;
    idle_silence_ = 0;
  } else if (pending_) {
    quiet_ += ms;
    silence = quiet_ >= kSilenceFlushMs;
  } else {
    // Reached only with no speech pending, so a Clear cannot discard words still waiting for a
    // commit.
    if (policy_.clear_after_ms && phase_.kind == Phase::Kind::Live) {
      idle_silence_ += ms;
      if (idle_silence_ >= static_cast<double>(*policy_.clear_after_ms)) {
        idle_silence_ = 0;
        return {action::Clear{session}};
      }
    }
    // Returns before since_flush_ grows, so silence ahead of speech does not count towards the
    // backstop.
    return {};
  }
  since_flush_ += ms;
  // No session can take a flush yet. connected() resets these counters, so speech counted here
  // does not trigger a flush in the new session.
  if (phase_.kind == Phase::Kind::Connecting) return {};
  FlushReason reason;
  if (silence) {
    reason = FlushReason::Silence;
  } else if (since_flush_ >= kBackstopMs) {
    reason = FlushReason::Backstop;
  } else {
    return {};
  }
  take_pending();
  return {action::Flush{reason, session}};
}

Actions Machine::message(std::uint64_t session, Ms now, Heard heard) {
  if (session != current_) return {};
  // Only transcription messages feed the watchdog. One without text still shows the service
  // answering, but does not count as captions.
  if (heard.kind == MessageClass::Interim || heard.kind == MessageClass::Final) {
    last_message_ = now;
    first_speech_after_message_.reset();
    if (heard.has_text) {
      ++texts_;
      last_text_ = now;
      session_carried_text_ = true;
    }
    return {};
  }
  Actions actions;
  // Only a Live session rotates, so a repeated GoAway during Closing does nothing.
  if (heard.kind == MessageClass::GoAway && phase_.kind == Phase::Kind::Live && !stopping_) {
    rotate(actions, FlushReason::GoAway, RotateReason::GoAway);
  }
  return actions;
}

std::pair<std::uint64_t, Actions> Machine::connected(Ms now) {
  // The number is used up even when the connection is discarded, so no two connections share one.
  std::uint64_t id = ++last_issued_;
  if (stopping_ || phase_.kind != Phase::Kind::Connecting) return {id, {action::Discard{id}}};
  current_ = id;
  waiting_for_sign_in_ = false;
  retry_at_once_ = false;
  phase_ = {Phase::Kind::Live};
  session_start_ = last_message_ = now;
  session_carried_text_ = false;
  first_speech_after_message_.reset();
  pending_ = false;
  quiet_ = since_flush_ = idle_silence_ = 0;
  Actions actions;
  // A reconnect after a failure moves the back-off one step on, so the next death waits longer
  // unless session_ended() resets attempts_.
  if (failing_) {
    failing_ = false;
    ++attempts_;
  }
  paused_ = false;
  if (degraded_) {
    degraded_ = false;
    actions.push_back(action::Recovered{});
  }
  return {id, actions};
}

// The first failure starts a death; later ones report Paused once and lengthen the delay. With
// attempts_ at 0, begin_death() uses step 0 and the following failures use steps 1, 2 and so on.
Actions Machine::connect_failed() {
  if (stopping_ || waiting_for_sign_in_) return {};
  phase_ = {Phase::Kind::Connecting};
  Actions actions;
  if (!failing_) {
    begin_death(actions);
    return actions;
  }
  if (!paused_) {
    paused_ = true;
    actions.push_back(action::Paused{});
  }
  actions.push_back(action::Reconnect{retry_at_once_ ? 0 : backoff(attempts_ + extra_tries_)});
  retry_at_once_ = false;
  ++extra_tries_;
  return actions;
}

// Cuts the back-off short. While a connect is running a second one must not start, so the flag
// makes its failure retry with delay 0 instead.
Actions Machine::network_back(bool connect_under_way) {
  if (stopping_ || waiting_for_sign_in_ || !failing_ || phase_.kind != Phase::Kind::Connecting) return {};
  if (connect_under_way) {
    retry_at_once_ = true;
    return {};
  }
  return {action::Reconnect{0}};
}

// Degraded is reported once and holds until connected() reports Recovered, however many tries fail
// between. extra_tries_ starts at 1 because the step at attempts_ is spent here.
void Machine::begin_death(Actions& actions) {
  if (!degraded_) {
    degraded_ = true;
    actions.push_back(action::Degraded{});
  }
  failing_ = true;
  actions.push_back(action::Reconnect{backoff(attempts_)});
  extra_tries_ = 1;
}

Actions Machine::session_ended(std::uint64_t session, Ms now, End end) {
  if (session != current_ || phase_.kind == Phase::Kind::Connecting) return {};
  Phase was = phase_;
  phase_ = {Phase::Kind::Connecting};
  if (stopping_) return {};
  Ms age = since(now, session_start_);
  // Closing with Failed is set only by restart(), so a watchdog restart counts as a death even if
  // the old socket closes cleanly.
  bool restarted = was == Phase{Phase::Kind::Closing, End::Failed};
  // A clean end after 3000 ms is a death while Live, but not while closing for a rotation.
  bool death = end == End::Failed || restarted || (was.kind == Phase::Kind::Live && age < kShortSessionMs);
  Actions actions;
  if (!death) {
    attempts_ = 0;
    return {action::Reconnect{0}};
  }
  // A connection that carried captions worked: a drop of it starts the back-off anew, so a side is
  // back as soon as the network is, however often it dropped before.
  if (age >= kLongSessionMs || restarted || session_carried_text_) attempts_ = 0;
  begin_death(actions);
  return actions;
}

Actions Machine::tick(Ms now, std::optional<Ms> other_last_text) {
  if (stopping_ || phase_.kind != Phase::Kind::Live) return {};
  Actions actions;
  if (since(now, session_start_) >= policy_.rotate_after_ms) {
    rotate(actions, FlushReason::Rotation, RotateReason::Timer);
    return actions;
  }
  if (!last_speech_) return {};
  Ms speech_ago = since(now, *last_speech_);
  Ms reference = last_message_;
  if (policy_.watch_from_speech && first_speech_after_message_) {
    // Counts from the first speech the service has not answered, so a long pause before it is not
    // held against the service. With a message at 0 and speech from 50000, the quiet at 60000 is
    // 10000.
    reference = std::max(reference, *first_speech_after_message_);
  }
  Ms quiet = since(now, reference);
  if (speech_ago > kWatchSpeechMs || quiet < kWatchQuietMs) return {};
  // The other side's text shows the vendor at work only while that side is itself within its
  // watchdog: when both sides have gone quiet, the vendor has stalled for both.
  if (quiet < kHoldMs && other_last_text && since(now, *other_last_text) < kWatchQuietMs) {
    return {action::HoldRestart{quiet, speech_ago}};
  }
  restart(actions, quiet, speech_ago);
  return actions;
}

// The flush goes ahead of the Rotate so pending speech is committed to the old session. current_
// is unchanged, so that session's last transcripts are still accepted until the next one connects.
void Machine::rotate(Actions& actions, FlushReason flush, RotateReason reason) {
  if (take_pending()) actions.push_back(action::Flush{flush, current_});
  actions.push_back(action::Rotate{reason, current_});
  phase_ = {Phase::Kind::Closing, End::Clean};
}

void Machine::restart(Actions& actions, Ms quiet, Ms speech_ago) {
  if (take_pending()) actions.push_back(action::Flush{FlushReason::Watchdog, current_});
  actions.push_back(action::Restart{current_, quiet, speech_ago});
  phase_ = {Phase::Kind::Closing, End::Failed};
}

Actions Machine::halt() {
  if (stopping_) return {};
  stopping_ = true;
  // The phase is tested first: without a session there is nothing to flush to.
  if (phase_.kind == Phase::Kind::Connecting || !take_pending()) return {};
  return {action::Flush{FlushReason::Stop, current_}};
}

// While this flag is set, connect_failed() and network_back() ask for no reconnect; sign_in_back()
// or a successful connect clears it.
Actions Machine::wait_for_sign_in() {
  if (stopping_ || phase_.kind != Phase::Kind::Connecting) return {};
  waiting_for_sign_in_ = true;
  if (degraded_) return {};
  degraded_ = true;
  return {action::Degraded{}};
}

Actions Machine::sign_in_back() {
  if (stopping_ || !waiting_for_sign_in_) return {};
  waiting_for_sign_in_ = false;
  attempts_ = 0;
  extra_tries_ = 1;
  // Treats the new try as part of a running failure: if it fails too, connect_failed() reports
  // Paused, unless already paused, and goes on at back-off step 1.
  failing_ = true;
  return {action::Reconnect{0}};
}

}  // namespace ai::live_machine
