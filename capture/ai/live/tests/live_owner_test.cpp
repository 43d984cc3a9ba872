// The owner in virtual time: a clock that moves only when the test says, connects scripted by the
// test, sessions over in-memory sockets and a plain-text stand-in for the vendor's frames, so every
// frame the owner sends can be read off the wire.

#include "capture/ai/live/live_owner.h"

#include "capture/ai/live/live_vendor.h"
#include "fake_socket.h"
#include "live_harness.h"
#include "testing/fakes/token_source/fake_broker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <stdexcept>
#include <variant>

namespace ai::live {
namespace {

using namespace std::chrono_literals;
using live_socket::testing::Wire;
using testing::Record;
using testing::VirtualClock;
using Kind = LiveEvent::Kind;

// The vendor's frames as plain text: "audio:<first sample>", "commit", "clear"; received "final:<text>",
// "interim:<text>" and "goaway".
live_io::Incoming parse(std::string_view frame) {
  using K = live_io::Incoming::Kind;
  if (frame.starts_with("final:")) return {K::Final, std::string(frame.substr(6))};
  if (frame.starts_with("interim:")) return {K::Interim, std::string(frame.substr(8))};
  if (frame == "goaway") return {K::GoAway, ""};
  return {};
}
std::string audio(std::span<const std::int16_t> samples) { return "audio:" + std::to_string(samples[0]); }
std::string commit() { return "commit"; }
std::string clear() { return "clear"; }

// What each connect gives, in order; a fresh session when nothing is scripted.
class Connects {
 public:
  struct Throw {};
  struct Hold {};  // a fresh session once the test releases it (an error when the connect is stopped first)
  using Outcome = std::variant<std::monostate, AiError, Throw, Hold>;

  void script(std::vector<Outcome> outcomes) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), outcomes.begin(), outcomes.end());
  }

  live_open::Opening next(std::stop_token stop) {
    Outcome outcome;
    {
      std::lock_guard lock(mutex_);
      if (!script_.empty()) {
        outcome = script_.front();
        script_.pop_front();
      }
    }
    if (auto* error = std::get_if<AiError>(&outcome)) return *error;
    if (std::holds_alternative<Throw>(outcome)) throw std::runtime_error("the connect broke");
    if (std::holds_alternative<Hold>(outcome)) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      if (!changed_.wait(lock, stop, [this] { return released_; })) {
        aborted_ = true;
        changed_.notify_all();
        return AiError{AiError::Message{"stopped"}};
      }
    }
    return live_socket::testing::fake_socket(fresh());
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until a connect is held; until a held connect was stopped.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ > 0; });
  }
  bool wait_aborted() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return aborted_; });
  }

  std::shared_ptr<Wire> fresh() {
    std::lock_guard lock(mutex_);
    wires_.push_back(std::make_shared<Wire>());
    return wires_.back();
  }
  std::shared_ptr<Wire> wire(std::size_t index) {
    std::lock_guard lock(mutex_);
    return index < wires_.size() ? wires_[index] : nullptr;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Outcome> script_;
  std::vector<std::shared_ptr<Wire>> wires_;
  int held_ = 0;
  bool released_ = false;
  bool aborted_ = false;
};

class NoDial : public live_socket::Dial {
 public:
  live_socket::DialResult dial(const std::string&, const std::string&, std::chrono::milliseconds, std::stop_token) override {
    return live_socket::DialError{};
  }
};

Parcel parcel(std::int16_t value) { return Parcel(1600, value); }
Parcel speech(std::int16_t value = 1000) { return parcel(value); }
Parcel quiet() { return parcel(0); }

std::vector<std::string> sent(Wire& wire) {
  std::lock_guard lock(wire.mutex);
  return wire.sent;
}

std::size_t audio_frames(const Wire& wire) {
  return static_cast<std::size_t>(
      std::count_if(wire.sent.begin(), wire.sent.end(), [](const std::string& f) { return f.starts_with("audio:"); }));
}

// Waits until the wire has sent `count` audio frames.
bool audio_sent(Wire& wire, std::size_t count, std::chrono::milliseconds limit = 5s) {
  return wire.wait([count](Wire& w) { return audio_frames(w) >= count; }, limit);
}
bool has_sent(Wire& wire, const std::string& frame) {
  return wire.wait([&](Wire& w) { return std::find(w.sent.begin(), w.sent.end(), frame) != w.sent.end(); });
}

// Whether the lines hold `expected` in this order (other lines between them allowed).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

class OwnerTest : public ::testing::Test {
 protected:
  void start(live_machine::Policy policy, std::vector<Leg> legs) {
    live_vendor::Vendor vendor = live_vendor::azure(azure::Config{});
    vendor.policy = policy;
    vendor.parse = parse;
    vendor.audio_frame = audio;
    vendor.flush_frame = commit;
    vendor.clear_frame = clear;
    vendor.open = [connects = connects_](live_socket::Dial&, login::access::Broker&, std::string_view,
                                         std::stop_token stop) { return connects->next(std::move(stop)); };
    std::vector<live_owner::LegRequest> requests;
    std::vector<live_socket::Opened> opened;
    for (Leg leg : legs) {
      requests.push_back({leg, "en"});
      opened.push_back(live_socket::testing::fake_socket(connects_->fresh()));
    }
    auto [handle, end] = channel(legs);
    handle_.emplace(std::move(handle));
    live_owner::spawn(live_owner::Setup{std::move(vendor), std::make_shared<NoDial>(),
                                        std::make_shared<fakes::token_source::FakeBroker>(), std::move(requests), record_,
                                        record_->tracer(), clock_},
                      std::move(end), std::move(opened));
  }

  void TearDown() override {
    if (!handle_) return;
    auto stopped = std::async(std::launch::async, [this] { return handle_->stop(10s); });
    // Stop closes that still wait for a final text end by the clock.
    while (stopped.wait_for(10ms) != std::future_status::ready) clock_->advance(1s);
    EXPECT_TRUE(stopped.get());
  }

  // One side whose session heard speech at 0 and 20 s and then nothing back: the watchdog restarts it at 31 s.
  void restarted_by_the_watchdog(live_machine::Policy policy) {
    start(policy, {Leg::You});
    ASSERT_TRUE(record_->wait_line("you: session 1 open"));
    Wire& first = *connects_->wire(0);
    handle_->push(Leg::You, speech());
    ASSERT_TRUE(audio_sent(first, 1));
    clock_->advance(20s);
    handle_->push(Leg::You, speech());
    ASSERT_TRUE(audio_sent(first, 2));
    clock_->advance(11s);
    ASSERT_TRUE(record_->wait_line("you: restart: no message for 31000 ms, speech 11000 ms ago"));
  }

  std::vector<LiveEvent> events_of(Kind kind) const {
    std::vector<LiveEvent> found;
    for (const LiveEvent& e : record_->events()) {
      if (e.kind == kind) found.push_back(e);
    }
    return found;
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  std::shared_ptr<Connects> connects_ = std::make_shared<Connects>();
  std::optional<LiveHandle> handle_;
};

constexpr auto kGoogleRotation = std::chrono::milliseconds(live_machine::kGooglePolicy.rotate_after_ms);

TEST_F(OwnerTest, ARotationWithNothingAwaitedClosesAtOnceAndConnectsAgainWithoutDegrading) {
  start(live_machine::kGooglePolicy, {Leg::You});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  clock_->advance(kGoogleRotation);
  ASSERT_TRUE(record_->wait_line("you: session 2 open"));
  EXPECT_TRUE(in_order(record_->lines(), {"you: rotation (Timer)", "you: session 1 closed", "you: reconnect in 0 ms",
                                          "you: session 2 open"}));
  EXPECT_TRUE(connects_->wire(0)->wait([](Wire& w) { return w.closed; }));
  EXPECT_TRUE(events_of(Kind::Degraded).empty());
}

TEST_F(OwnerTest, ARotationWaitsForTheAwaitedFinalAndHoldsAudioForTheNextSession) {
  start(live_machine::kGooglePolicy, {Leg::You});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  for (int i = 0; i < 5; ++i) handle_->push(Leg::You, speech());
  for (int i = 0; i < 4; ++i) handle_->push(Leg::You, quiet());
  Wire& first = *connects_->wire(0);
  ASSERT_TRUE(has_sent(first, "commit"));  // the 4th quiet parcel commits: one final awaited

  clock_->advance(kGoogleRotation);
  ASSERT_TRUE(record_->wait_line("you: rotation (Timer)"));
  for (std::int16_t v : {2001, 2002, 2003}) handle_->push(Leg::You, speech(v));
  first.push(live_socket::Text{"final:hello"});
  ASSERT_TRUE(record_->wait_line("you: session 2 open"));
  EXPECT_TRUE(in_order(record_->lines(), {"you: flush (Silence)", "you: rotation (Timer)", "you: session 1 closed"}));
  EXPECT_EQ(events_of(Kind::Final), (std::vector<LiveEvent>{{Leg::You, Kind::Final, "hello"}}));

  // The parcels that came during the close went to the new session, in order, none to the old one.
  Wire& second = *connects_->wire(1);
  ASSERT_TRUE(audio_sent(second, 3));
  EXPECT_EQ(sent(second), (std::vector<std::string>{"audio:2001", "audio:2002", "audio:2003"}));
  std::vector<std::string> old = sent(first);
  EXPECT_EQ(std::count_if(old.begin(), old.end(), [](const std::string& f) { return f.starts_with("audio:"); }), 9);
  EXPECT_EQ(old.back(), "commit");

  // An empty final (a failed transcription) settles nothing: the close waits for its deadline.
  for (int i = 0; i < 4; ++i) handle_->push(Leg::You, quiet());
  ASSERT_TRUE(has_sent(second, "commit"));
  clock_->advance(kGoogleRotation);
  ASSERT_TRUE(record_->wait([](const auto& lines, const auto&) {
    return std::count(lines.begin(), lines.end(), "you: rotation (Timer)") == 2;
  }));
  second.push(live_socket::Text{"final:"});
  second.push(live_socket::Text{"interim:still here"});
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Interim, "still here"}));
  EXPECT_FALSE(record_->has_line("you: session 2 closed"));
  clock_->advance(1s);
  EXPECT_TRUE(record_->wait_line("you: session 3 open"));
  EXPECT_TRUE(in_order(record_->lines(), {"you: session 2 closed", "you: session 3 open"}));
}

TEST_F(OwnerTest, AWatchdogRestartShowsDegradedThenRecovered) {
  ASSERT_NO_FATAL_FAILURE(restarted_by_the_watchdog(live_machine::kAzurePolicy));
  // The pending speech was committed first; the session is kept for its final while the next opens.
  EXPECT_TRUE(record_->has_line("you: flush (Watchdog)"));
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  EXPECT_EQ(record_->events(), (std::vector<LiveEvent>{{Leg::You, Kind::Degraded, "Lost the connection to Azure. Trying again"},
                                                      {Leg::You, Kind::Recovered, ""}}));
  EXPECT_TRUE(in_order(record_->lines(), {"you: session 1 kept for its late finals", "you: reconnect in 0 ms", "you: session 2 open"}));
}

TEST_F(OwnerTest, AWatchdogRestartKeepsTheFinalsTheStalledSessionStillDeliversAndSendsNoSoundTwice) {
  ASSERT_NO_FATAL_FAILURE(restarted_by_the_watchdog(live_machine::kGooglePolicy));
  ASSERT_TRUE(record_->wait_line("you: session 2 open"));
  Wire& first = *connects_->wire(0);

  // The stalled session moves again and delivers the final it owed; new sound goes to the new one only.
  first.push(live_socket::Text{"final:said before the stall"});
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, "said before the stall"}));
  Wire& second = *connects_->wire(1);
  handle_->push(Leg::You, speech(7));
  ASSERT_TRUE(audio_sent(second, 1));
  EXPECT_EQ(sent(second).front(), "audio:7");
  const std::vector<std::string> old_frames = sent(first);
  EXPECT_EQ(std::count(old_frames.begin(), old_frames.end(), "audio:1000"), 2);
  // Its time up, it is closed, and the sound its final answered counts as transcribed.
  clock_->advance(5s);
  ASSERT_TRUE(record_->wait_line("you: session 1 closed after the restart"));
}

TEST_F(OwnerTest, ASignInRefusalWaitsForTheSignInAndShowsItsReason) {
  using Denied = login::access::AccessDenied;
  connects_->script({AiError{AiError::Token{Denied{Denied::Kind::NeedsSignIn, ""}}}});
  start(live_machine::kAzurePolicy, {Leg::You});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  connects_->wire(0)->push(live_socket::Close{1011, "internal"});

  ASSERT_TRUE(record_->wait_line("you: waiting for the sign-in: Sign in again in Settings to use AI"));
  handle_->control(Control::Kind::SignedIn);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  EXPECT_TRUE(in_order(record_->lines(), {"you: session 1 ended (Failed)", "you: waiting for the sign-in: Sign in again in Settings to use AI",
                                          "you: the sign-in is back", "you: session 2 open"}));
  EXPECT_EQ(record_->events(),
            (std::vector<LiveEvent>{{Leg::You, Kind::Degraded, "Lost the connection to Azure. Trying again"},
                                    {Leg::You, Kind::Degraded, "Sign in again in Settings to use AI"},
                                    {Leg::You, Kind::Recovered, ""}}));
}

TEST_F(OwnerTest, AConnectThatEndsWithoutAnAnswerCountsAsAFailedConnect) {
  connects_->script({Connects::Throw{}});
  start(live_machine::kAzurePolicy, {Leg::You});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  connects_->wire(0)->push(live_socket::Close{1011, "internal"});

  ASSERT_TRUE(record_->wait_line("you: connect failed: the connect ended without an answer"));
  ASSERT_TRUE(record_->wait_line("you: reconnect in 1000 ms"));
  clock_->advance(1s);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  EXPECT_TRUE(record_->has_line("you: session 2 open"));
}

TEST_F(OwnerTest, OnceOneSideConnectsAgainTheOtherRetriesAtOnceInsteadOfWaitingOutItsBackOff) {
  const AiError down{AiError::Message{"connection refused"}};
  // Two failed connects each while the network is down, then one more for whichever side tries first.
  connects_->script({down, down, down, down, down});
  start(live_machine::kGooglePolicy, {Leg::You, Leg::Them});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  ASSERT_TRUE(record_->wait_line("them: session 1 open"));
  connects_->wire(0)->push(live_socket::Close{1006, ""});
  connects_->wire(1)->push(live_socket::Close{1006, ""});
  ASSERT_TRUE(record_->wait_line("you: reconnect in 1000 ms"));
  ASSERT_TRUE(record_->wait_line("them: reconnect in 1000 ms"));
  clock_->advance(1s);
  ASSERT_TRUE(record_->wait_line("you: reconnect in 2000 ms"));
  ASSERT_TRUE(record_->wait_line("them: reconnect in 2000 ms"));
  // The network is back: one side's connect fails the last time, the other's goes through, and the
  // first connects again without the clock moving on.
  clock_->advance(2s);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  ASSERT_TRUE(record_->wait_event({Leg::Them, Kind::Recovered, ""}));
  EXPECT_TRUE(record_->has_line("you: the network is back") || record_->has_line("them: the network is back"));
}

TEST_F(OwnerTest, AStopSendsQueuedAudioAndItsCommitThenClosesEachSideOnce) {
  start(live_machine::kGooglePolicy, {Leg::You, Leg::Them});
  ASSERT_TRUE(record_->wait_line("them: session 1 open"));
  Wire& you = *connects_->wire(0);
  Wire& them = *connects_->wire(1);
  for (int i = 0; i < 3; ++i) {
    handle_->push(Leg::You, speech());
    handle_->push(Leg::Them, speech());
  }
  ASSERT_TRUE(audio_sent(you, 3));
  ASSERT_TRUE(audio_sent(them, 3));

  auto stopped = std::async(std::launch::async, [this] { return handle_->stop(10s); });
  ASSERT_TRUE(record_->wait_line("them: stop"));
  EXPECT_TRUE(in_order(record_->lines(), {"you: flush (Stop)", "you: stop", "them: flush (Stop)", "them: stop"}));
  // Audio still goes out during the stop's close.
  handle_->push(Leg::You, speech(1234));
  ASSERT_TRUE(has_sent(you, "audio:1234"));

  you.push(live_socket::Text{"final:bye"});
  ASSERT_TRUE(record_->wait_line("you: session 1 closed"));
  EXPECT_FALSE(record_->has_line("them: session 1 closed"));
  clock_->advance(1500ms);  // them never answers: its close is due
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  handle_.reset();

  EXPECT_EQ(record_->events(), (std::vector<LiveEvent>{{Leg::You, Kind::Final, "bye"},
                                                      {Leg::You, Kind::Closed, ""},
                                                      {Leg::Them, Kind::Closed, ""}}));
  EXPECT_TRUE(in_order(record_->lines(), {"them: session 1 closed", "you: closed: audio 400 ms, 1 transcripts, starved false, clean true",
                                          "them: closed: audio 300 ms, 0 transcripts, starved false, clean true"}));
  EXPECT_TRUE(you.wait([](Wire& w) { return w.closed; }));
  std::vector<std::string> frames = sent(you);
  EXPECT_TRUE(in_order(frames, {"commit", "audio:1234"}));
}

TEST_F(OwnerTest, SoundBeyondTheHoldIsDroppedAndTheSideShowsDegradedUntilItFlowsAgain) {
  connects_->script({Connects::Hold{}});
  start(live_machine::kGooglePolicy, {Leg::You});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  clock_->advance(kGoogleRotation);  // a rotation: a clean end, and the new session is slow to come
  ASSERT_TRUE(connects_->wait_held());
  EXPECT_TRUE(record_->events().empty());

  // 10 s are held; the first five parcels of 105 are dropped.
  for (std::int16_t v = 1; v <= 105; ++v) handle_->push(Leg::You, parcel(v));
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Degraded, "Lost the connection to Azure. Trying again"}));
  connects_->release();
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  Wire& second = *connects_->wire(1);
  ASSERT_TRUE(audio_sent(second, 100));
  EXPECT_EQ(sent(second).front(), "audio:6");
  EXPECT_EQ(record_->events(), (std::vector<LiveEvent>{{Leg::You, Kind::Degraded, "Lost the connection to Azure. Trying again"},
                                                      {Leg::You, Kind::Recovered, ""}}));
  EXPECT_TRUE(in_order(record_->lines(), {"you: session 1 closed", "you: sound waited longer than 10 s: dropping the oldest",
                                          "you: session 2 open", "you: dropped 500 ms of sound"}));
}

TEST_F(OwnerTest, SoundSentOnASessionThatNeverAnsweredForItIsNotTranscribed) {
  start(live_machine::kGooglePolicy, {Leg::You});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  Wire& first = *connects_->wire(0);
  // Answered: speech, its commit and the final; then quiet that holds nothing to answer.
  for (int i = 0; i < 5; ++i) handle_->push(Leg::You, speech());
  for (int i = 0; i < 4; ++i) handle_->push(Leg::You, quiet());
  ASSERT_TRUE(has_sent(first, "commit"));
  first.push(live_socket::Text{"final:heard"});
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, "heard"}));
  for (int i = 0; i < 3; ++i) handle_->push(Leg::You, quiet());
  // Never answered: 2.4 s committed, then 0.6 s of speech not yet committed, when the connection dies.
  for (int i = 0; i < 20; ++i) handle_->push(Leg::You, speech());
  for (int i = 0; i < 4; ++i) handle_->push(Leg::You, quiet());
  for (int i = 0; i < 6; ++i) handle_->push(Leg::You, speech());
  ASSERT_TRUE(audio_sent(first, 42));
  first.push(live_socket::Broken{});
  ASSERT_TRUE(record_->wait_line("you: session 2 open"));
  EXPECT_TRUE(in_order(record_->lines(), {"you: session 1: 3000 ms of sound sent were never answered", "you: session 1 ended (Failed)"}));

  auto stopped = handle_->stop(10s);
  handle_.reset();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (NotTranscribed{{Leg::You, 3.0, 0, 0, 0}}));
}

TEST_F(OwnerTest, AMinuteOfSoundHandedOverAtOnceIsSentWholeAndMoreIsCountedAsHeldUp) {
  start(live_machine::kGooglePolicy, {Leg::You, Leg::Them});
  ASSERT_TRUE(record_->wait_line("them: session 1 open"));
  // The connection takes nothing for a moment, as sound piles up behind a page that was held up.
  Wire& you = *connects_->wire(0);
  Wire& them = *connects_->wire(1);
  you.set_stalled(true);
  them.set_stalled(true);
  const std::size_t minute = 600;
  const std::size_t more = ParcelQueue::kCapacity + 30;
  for (std::size_t i = 0; i < more; ++i) {
    if (i < minute) handle_->push(Leg::You, parcel(static_cast<std::int16_t>(i % 200 + 1)));
    handle_->push(Leg::Them, parcel(static_cast<std::int16_t>(i % 200 + 1)));
  }
  you.set_stalled(false);
  them.set_stalled(false);
  ASSERT_TRUE(audio_sent(you, minute, 60s));
  // Beyond the queue's minute the oldest went: all but the few the owner had taken before the
  // connection stalled. Every parcel pushed was either sent or counted as held up.
  auto held_up_parcels = [this] {
    const std::string prefix = "them: more sound came at once than the queue holds: dropped ";
    std::size_t ms = 0;
    for (const std::string& line : record_->lines()) {
      if (line.starts_with(prefix)) ms += std::stoul(line.substr(prefix.size()));
    }
    return ms / 100;
  };
  ASSERT_TRUE(them.wait([&](Wire& w) { return audio_frames(w) + held_up_parcels() == more; }, 60s));
  EXPECT_GE(held_up_parcels(), more - ParcelQueue::kCapacity - live_io::Io::kCapacity);

  auto stopped = handle_->stop(10s);
  handle_.reset();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(sent(you).size(), minute);
  EXPECT_EQ(sent(you).front(), "audio:1");
  EXPECT_EQ(*stopped, (NotTranscribed{{Leg::You, 0, 0, 0, 0}, {Leg::Them, 0, 0, 0, held_up_parcels() / 10.0}}));
  // The connection was there all along: the side is never shown as having lost it.
  EXPECT_TRUE(events_of(Kind::Degraded).empty());
}

TEST_F(OwnerTest, ACaptionTheVendorHoldsUpShowsTheSideLateUntilItComesAndTheStopCountsIt) {
  start(live_machine::kGooglePolicy, {Leg::You, Leg::Them});
  ASSERT_TRUE(record_->wait_line("them: session 1 open"));
  Wire& you = *connects_->wire(0);
  for (int i = 0; i < 5; ++i) handle_->push(Leg::You, speech());
  for (int i = 0; i < 4; ++i) handle_->push(Leg::You, quiet());
  ASSERT_TRUE(has_sent(you, "commit"));

  // Nothing answers the commit for 10 s: the side shows its captions are late; "them" is not touched.
  clock_->advance(11s);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Degraded, "Captions from Azure are late: the connection is slow"}));
  EXPECT_TRUE(record_->has_line("you: captions held up: no final for 11000 ms after a commit"));
  clock_->advance(1500ms);
  you.push(live_socket::Text{"final:late words"});
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  EXPECT_TRUE(in_order(record_->lines(), {"you: caption came 12500 ms after its commit", "you: captions caught up"}));

  // A final that comes in time is not counted.
  for (int i = 0; i < 5; ++i) handle_->push(Leg::You, speech());
  for (int i = 0; i < 4; ++i) handle_->push(Leg::You, quiet());
  ASSERT_TRUE(you.wait([](Wire& w) { return std::count(w.sent.begin(), w.sent.end(), "commit") == 2; }));
  clock_->advance(3s);
  you.push(live_socket::Text{"final:in time"});
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, "in time"}));

  auto stopped = handle_->stop(10s);
  handle_.reset();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (NotTranscribed{{Leg::You, 0, 1, 12.5}, {Leg::Them, 0, 0, 0}}));
  EXPECT_EQ(events_of(Kind::Degraded), (std::vector<LiveEvent>{{Leg::You, Kind::Degraded, "Captions from Azure are late: the connection is slow"}}));
}

TEST_F(OwnerTest, AStopAbortsAConnectUnderWay) {
  connects_->script({Connects::Hold{}});
  start(live_machine::kAzurePolicy, {Leg::You});
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  connects_->wire(0)->push(live_socket::Close{1011, "internal"});
  ASSERT_TRUE(connects_->wait_held());
  EXPECT_TRUE(handle_->stop(10s));
  handle_.reset();
  // The held connect ends only when its stop token fires.
  EXPECT_TRUE(connects_->wait_aborted());
}

}  // namespace
}  // namespace ai::live
