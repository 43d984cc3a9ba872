#include "capture/ai/live/live_machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ai::live_machine;
using namespace ai::live_machine::action;

// A 100 ms parcel whose samples alternate between +level and -level.
std::vector<std::int16_t> parcel(std::int16_t level) {
  std::vector<std::int16_t> samples(1600);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 2 ? -level : level);
  return samples;
}
const std::vector<std::int16_t> kSpeech = parcel(2000);
const std::vector<std::int16_t> kQuiet = parcel(10);

// A machine with a live session 1 opened at time 0.
Machine live(Policy policy = kGooglePolicy) {
  Machine machine(policy);
  auto [id, actions] = machine.connected(0);
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(actions.empty());
  return machine;
}

// Feeds parcels 100 ms apart from `start`; the index of each parcel that returned actions, with them.
std::vector<std::pair<int, Actions>> feed(Machine& machine, const std::vector<std::int16_t>& samples, int count,
                                          Ms start = 0, std::uint64_t session = 1) {
  std::vector<std::pair<int, Actions>> results;
  for (int i = 1; i <= count; ++i) {
    Actions actions = machine.audio(session, start + static_cast<Ms>(i) * 100, samples);
    if (!actions.empty()) results.emplace_back(i, actions);
  }
  return results;
}

TEST(LiveMachine, SpeechLevelThreshold) {
  struct Case {
    std::int16_t level;
    bool speech;
  };
  for (auto [level, speech] : {Case{300, false}, Case{301, true}}) {
    Machine machine = live();
    feed(machine, parcel(level), 1);
    auto results = feed(machine, kQuiet, 10, 100);
    EXPECT_EQ(results.size(), speech ? 1u : 0u) << level;
  }
}

TEST(LiveMachine, SilenceFlushesOnTheFourthQuietParcel) {
  Machine machine = live();
  EXPECT_TRUE(feed(machine, kSpeech, 3).empty());
  auto results = feed(machine, kQuiet, 6, 300);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, 4);
  EXPECT_EQ(results[0].second, (Actions{Flush{FlushReason::Silence, 1}}));
}

TEST(LiveMachine, ContinuousSpeechFlushesAtTheBackstopAndCountsAgain) {
  Machine machine = live();
  auto results = feed(machine, kSpeech, 200);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, 100);
  EXPECT_EQ(results[1].first, 200);
  EXPECT_EQ(results[0].second, (Actions{Flush{FlushReason::Backstop, 1}}));
  EXPECT_DOUBLE_EQ(machine.total_audio_ms(), 20000.0);
}

TEST(LiveMachine, IdleAudioIsClearedOnlyWithAzuresPolicy) {
  Machine azure = live(kAzurePolicy);
  auto results = feed(azure, kQuiet, 150);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, 100);
  EXPECT_EQ(results[0].second, (Actions{Clear{1}}));
  Machine google = live(kGooglePolicy);
  EXPECT_TRUE(feed(google, kQuiet, 150).empty());
  // Idle audio never counts towards the backstop.
  EXPECT_TRUE(feed(google, kSpeech, 99, 15000).empty());
}

TEST(LiveMachine, OldSessionsAndEmptyParcelsChangeNothing) {
  Machine machine = live();
  EXPECT_TRUE(feed(machine, kSpeech, 200, 0, 2).empty());
  EXPECT_TRUE(machine.audio(1, 0, {}).empty());
  EXPECT_EQ(machine.total_audio_ms(), 0.0);
  EXPECT_TRUE(machine.message(2, 0, {MessageClass::Final, true}).empty());
  EXPECT_EQ(machine.texts(), 0u);
}

TEST(LiveMachine, UnwantedConnectionsAreDiscardedAndUseAnId) {
  Machine machine = live();
  EXPECT_EQ(machine.connected(10), (std::pair<std::uint64_t, Actions>{2, {Discard{2}}}));
  EXPECT_EQ(machine.current_session(), 1u);
  machine.halt();
  EXPECT_EQ(machine.session_ended(1, 20, End::Clean), Actions{});
  EXPECT_EQ(machine.connected(30), (std::pair<std::uint64_t, Actions>{3, {Discard{3}}}));
}

TEST(LiveMachine, SessionEndsByAgeAndKind) {
  struct Case {
    Ms age;
    End end;
    Actions actions;
  };
  for (const Case& c : std::vector<Case>{
           {4999, End::Clean, {Degraded{}, Reconnect{0}}},
           {5000, End::Clean, {Reconnect{0}}},
           {70000, End::Clean, {Reconnect{0}}},
           {1000, End::Failed, {Degraded{}, Reconnect{0}}},
           {60000, End::Failed, {Degraded{}, Reconnect{0}}},
       }) {
    Machine machine = live();
    EXPECT_EQ(machine.session_ended(1, c.age, c.end), c.actions) << c.age;
    EXPECT_EQ(machine.phase().kind, Phase::Kind::Connecting);
  }
}

TEST(LiveMachine, BackOffGrowsToItsCapAndTheSideKeepsTryingForTheWholeMeeting) {
  Machine machine = live();
  EXPECT_EQ(machine.session_ended(1, 100, End::Failed), (Actions{Degraded{}, Reconnect{0}}));
  // The first failed reconnect says the captions are paused; the delays then grow to 8 s and stay.
  EXPECT_EQ(machine.connect_failed(), (Actions{Paused{}, Reconnect{1000}}));
  for (Ms delay : {2000, 4000, 8000, 8000, 8000, 8000, 8000, 8000}) EXPECT_EQ(machine.connect_failed(), (Actions{Reconnect{delay}}));
  EXPECT_EQ(machine.phase().kind, Phase::Kind::Connecting);
  EXPECT_EQ(machine.connected(200000), (std::pair<std::uint64_t, Actions>{2, {Recovered{}}}));
  // A death soon after starts one step further on; a failed reconnect says it is paused again.
  EXPECT_EQ(machine.session_ended(2, 201000, End::Failed), (Actions{Degraded{}, Reconnect{1000}}));
  EXPECT_EQ(machine.connect_failed(), (Actions{Paused{}, Reconnect{2000}}));
}

TEST(LiveMachine, DyingAgainSoonAfterRecoveringWaitsLonger) {
  Machine machine = live();
  machine.session_ended(1, 100, End::Failed);
  EXPECT_EQ(machine.connected(200), (std::pair<std::uint64_t, Actions>{2, {Recovered{}}}));
  EXPECT_EQ(machine.session_ended(2, 10200, End::Failed), (Actions{Degraded{}, Reconnect{1000}}));
  // A failure after a long session starts the back-off anew.
  machine.connected(20000);
  EXPECT_EQ(machine.session_ended(3, 80000, End::Failed), (Actions{Degraded{}, Reconnect{0}}));
}

TEST(LiveMachine, ADropOfAConnectionThatCarriedCaptionsRetriesAtOnceEveryTime) {
  Machine machine = live();
  machine.session_ended(1, 100, End::Failed);
  for (int i = 0; i < 4; ++i) machine.connect_failed();  // the back-off has grown to 8 s
  Ms now = 20000;
  for (std::uint64_t session = 2; session <= 4; ++session, now += 3000) {
    EXPECT_EQ(machine.connected(now).first, session);
    machine.message(session, now + 1000, {MessageClass::Final, true});
    EXPECT_EQ(machine.session_ended(session, now + 2000, End::Failed), (Actions{Degraded{}, Reconnect{0}})) << session;
    EXPECT_EQ(machine.connect_failed(), (Actions{Paused{}, Reconnect{1000}})) << session;
  }
  // One that brought nothing but an empty final does not count as working.
  machine.connected(now);
  machine.message(5, now + 1000, {MessageClass::Final, false});
  EXPECT_EQ(machine.session_ended(5, now + 2000, End::Failed), (Actions{Degraded{}, Reconnect{1000}}));
}

TEST(LiveMachine, TheNetworkBackEndsTheBackOffAtOnce) {
  Machine machine = live();
  // Before any loss, and while live again, there is nothing to hurry.
  EXPECT_EQ(machine.network_back(false), Actions{});
  machine.session_ended(1, 100, End::Failed);
  for (int i = 0; i < 3; ++i) machine.connect_failed();  // waiting 4 s now
  EXPECT_EQ(machine.network_back(false), (Actions{Reconnect{0}}));
  // A connect under way when the network comes back: should it fail, the next one goes at once,
  // and only that one; the back-off goes on from where it was.
  EXPECT_EQ(machine.network_back(true), Actions{});
  EXPECT_EQ(machine.connect_failed(), (Actions{Reconnect{0}}));
  EXPECT_EQ(machine.connect_failed(), (Actions{Reconnect{8000}}));
  machine.connected(30000);
  EXPECT_EQ(machine.network_back(false), Actions{});
  // Waiting for the sign-in is not waiting for the network.
  Machine signed_out(kAzurePolicy);
  signed_out.wait_for_sign_in();
  EXPECT_EQ(signed_out.network_back(false), Actions{});
}

TEST(LiveMachine, WatchdogThresholds) {
  struct Case {
    Policy policy;
    std::vector<Ms> speech_at;  // speech parcels
    Ms message_at;              // a final with text (0: none)
    Ms tick_at;
    Actions actions;
  };
  for (const Case& c : std::vector<Case>{
           {kGooglePolicy, {1000}, 0, 31000, {Flush{FlushReason::Watchdog, 1}, Restart{1, 31000, 30000}}},
           {kGooglePolicy, {1000}, 0, 30000, {}},   // quiet 30000: not yet
           {kGooglePolicy, {1000}, 0, 31001, {}},   // speech 30001 ago: too old
           {kGooglePolicy, {20000}, 5000, 35001, {Flush{FlushReason::Watchdog, 1}, Restart{1, 30001, 15001}}},
           {kAzurePolicy, {40000}, 0, 40001, {}},   // quiet counts from the first speech after a message
           {kAzurePolicy, {40000, 50000}, 0, 70001, {Flush{FlushReason::Watchdog, 1}, Restart{1, 30001, 20001}}},
       }) {
    Machine machine = live(c.policy);
    if (c.message_at) machine.message(1, c.message_at, {MessageClass::Final, true});
    for (Ms at : c.speech_at) machine.audio(1, at, kSpeech);
    EXPECT_EQ(machine.tick(c.tick_at, std::nullopt), c.actions) << c.tick_at;
  }
}

TEST(LiveMachine, RestartIsHeldOnlyWhileTheOtherSideHearsTextWithinItsWatchdog) {
  // Speech at 1000 on this side, and no message since its session opened at 0.
  struct Case {
    const char* name;
    Ms tick_at;
    std::optional<Ms> other_text;
    Actions actions;
  };
  const Actions restart{Flush{FlushReason::Watchdog, 1}, Restart{1, 31000, 30000}};
  for (const Case& c : std::vector<Case>{
           {"only this side stalls", 31000, Ms{20000}, {HoldRestart{31000, 30000}}},
           {"the other side's text just within its watchdog", 31000, Ms{1000}, {HoldRestart{31000, 30000}}},
           {"both sides stall", 31000, Ms{999}, restart},
           {"both stall since their sessions opened", 31000, Ms{0}, restart},
           {"no other side", 31000, std::nullopt, restart},
       }) {
    SCOPED_TRACE(c.name);
    Machine machine = live();
    machine.audio(1, 1000, kSpeech);
    EXPECT_EQ(machine.tick(c.tick_at, c.other_text), c.actions);
  }

  // Held back at most until 90001 ms of quiet, however fresh the other side's text.
  Machine machine = live();
  machine.audio(1, 1000, kSpeech);
  EXPECT_EQ(machine.tick(31000, Ms{20000}), (Actions{HoldRestart{31000, 30000}}));
  EXPECT_EQ(machine.phase().kind, Phase::Kind::Live);
  machine.audio(1, 89000, kSpeech);
  EXPECT_EQ(machine.tick(90001, Ms{89000}), (Actions{Flush{FlushReason::Watchdog, 1}, Restart{1, 90001, 1001}}));
  EXPECT_EQ(machine.phase(), (Phase{Phase::Kind::Closing, End::Failed}));
  // The restart's end counts as a death with a fresh back-off, whatever the close said.
  EXPECT_EQ(machine.session_ended(1, 90100, End::Clean), (Actions{Degraded{}, Reconnect{0}}));
}

TEST(LiveMachine, RotationByTimerAndByGoAwayEndsCleanly) {
  Machine timer = live();
  timer.audio(1, 100, kSpeech);
  EXPECT_EQ(timer.tick(509999, std::nullopt), Actions{});
  EXPECT_EQ(timer.tick(510000, std::nullopt), (Actions{Flush{FlushReason::Rotation, 1}, Rotate{RotateReason::Timer, 1}}));
  EXPECT_EQ(timer.tick(511000, std::nullopt), Actions{});
  EXPECT_EQ(timer.session_ended(1, 511000, End::Clean), (Actions{Reconnect{0}}));

  Machine go_away = live(kAzurePolicy);
  EXPECT_EQ(go_away.message(1, 100, {MessageClass::GoAway, false}), (Actions{Rotate{RotateReason::GoAway, 1}}));
  EXPECT_EQ(go_away.message(1, 200, {MessageClass::GoAway, false}), Actions{});
  EXPECT_EQ(go_away.session_ended(1, 300, End::Clean), (Actions{Reconnect{0}}));
  EXPECT_EQ(go_away.connected(400).second, Actions{});
}

TEST(LiveMachine, HaltFlushesOnceAndSilencesTheRest) {
  Machine machine = live();
  machine.audio(1, 100, kSpeech);
  EXPECT_EQ(machine.halt(), (Actions{Flush{FlushReason::Stop, 1}}));
  EXPECT_EQ(machine.halt(), Actions{});
  EXPECT_EQ(machine.tick(600000, std::nullopt), Actions{});
  // Audio sent during the stop still commits its speech.
  feed(machine, kSpeech, 1, 200);
  EXPECT_EQ(feed(machine, kQuiet, 4, 300).size(), 1u);
  EXPECT_EQ(machine.session_ended(1, 1000, End::Failed), Actions{});
  EXPECT_EQ(machine.phase().kind, Phase::Kind::Connecting);
  EXPECT_EQ(machine.connect_failed(), Actions{});
  EXPECT_EQ(machine.wait_for_sign_in(), Actions{});
}

TEST(LiveMachine, SignInWaitAndResume) {
  Machine machine(kAzurePolicy);
  EXPECT_EQ(machine.wait_for_sign_in(), (Actions{Degraded{}}));
  EXPECT_EQ(machine.wait_for_sign_in(), Actions{});
  EXPECT_TRUE(machine.waiting_for_sign_in());
  EXPECT_EQ(machine.sign_in_back(), (Actions{Reconnect{0}}));
  EXPECT_EQ(machine.sign_in_back(), Actions{});
  EXPECT_EQ(machine.connect_failed(), (Actions{Paused{}, Reconnect{1000}}));
  EXPECT_EQ(machine.connect_failed(), (Actions{Reconnect{2000}}));
  EXPECT_EQ(machine.connected(5000), (std::pair<std::uint64_t, Actions>{1, {Recovered{}}}));
  EXPECT_FALSE(machine.waiting_for_sign_in());
}

TEST(LiveMachine, TextsAndDebugNames) {
  Machine machine = live();
  machine.message(1, 10, {MessageClass::Interim, false});
  machine.message(1, 20, {MessageClass::Final, true});
  EXPECT_EQ(machine.texts(), 1u);
  EXPECT_EQ(machine.last_text(), Ms{20});
  EXPECT_EQ(name(FlushReason::Backstop), "Backstop");
  EXPECT_EQ(name(RotateReason::GoAway), "GoAway");
  EXPECT_EQ(name(End::Failed), "Failed");
}

}  // namespace
