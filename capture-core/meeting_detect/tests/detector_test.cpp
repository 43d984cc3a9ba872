#include "capture-core/meeting_detect/detector.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace capture_core::meeting_detect {
namespace {

using namespace std::chrono_literals;

Instant at(double seconds) {
  return Instant{} + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

const MicUser kZoom{"us.zoom.xos", "zoom", 10};
const MicUser kChrome{"com.google.Chrome", "chrome", 20};
const MicUser kChromeTab{"com.google.Chrome", "chrome", 21};
const MicUser kSafari{"com.apple.WebKit.GPU", "GPU", 22};
const MicUser kRecorder{{}, "pacat", 30};
const MicUser kSelf{"com.example.self", "self", 99};

using Prompts = std::vector<std::pair<int, std::string>>;

// Polls once a second from `from` to `to` (inclusive) with the users and capture flag of each second;
// the prompts with the second they came at.
struct Script {
  std::function<std::vector<MicUser>(int)> users;
  std::function<bool(int)> capturing = [](int) { return false; };
  std::function<bool(int)> may_prompt = [](int) { return true; };

  Prompts run(Detector& detector, int from, int to) const {
    Prompts prompts;
    for (int second = from; second <= to; ++second) {
      if (auto prompt = detector.observe(users(second), at(second), capturing(second), may_prompt(second))) {
        prompts.emplace_back(second, prompt->key);
      }
    }
    return prompts;
  }
};

std::vector<MicUser> when(bool on, const MicUser& user) { return on ? std::vector<MicUser>{user} : std::vector<MicUser>{}; }

TEST(Detector, AnAppPromptsAfterFiveSecondsOfUseButNotWhenItWasThereAtTheFirstLook) {
  Detector detector;
  // Zoom is on the microphone from the first poll; Chrome starts at 3.
  const Script script{[](int s) {
    std::vector<MicUser> users{kZoom};
    if (s >= 3) users.push_back(kChrome);
    return users;
  }};
  EXPECT_EQ(script.run(detector, 0, 20), (Prompts{{8, "com.google.Chrome"}}));
  EXPECT_EQ(detector.session("us.zoom.xos")->state, SessionState::Ignored);
  EXPECT_EQ(detector.session("com.google.Chrome")->state, SessionState::Prompted);
}

TEST(Detector, AMeetingAppWinsOverABrowserAndTheOtherCandidateIsPassedOver) {
  Detector detector;
  detector.exclude_pid(kSelf.pid);
  // Two Chrome processes and Zoom start together; the application's own process never counts.
  const Script script{[](int s) {
    return s == 0 ? std::vector<MicUser>{kSelf} : std::vector<MicUser>{kSelf, kChrome, kChromeTab, kZoom};
  }};
  EXPECT_EQ(script.run(detector, 0, 30), (Prompts{{6, "us.zoom.xos"}}));
  EXPECT_EQ(detector.session("com.google.Chrome")->state, SessionState::Ignored);
  EXPECT_EQ(detector.session("com.example.self"), nullptr);
}

TEST(Detector, EqualKindsGoByFirstUseThenByKey) {
  const MicUser edge{"com.microsoft.edgemac", "msedge", 40};
  // A late poll finds both browsers eligible at once: Edge began a second earlier and wins, though its
  // key sorts after Chrome's.
  Detector detector;
  detector.observe({}, at(0), false, true);
  detector.observe({edge}, at(1), false, true);
  detector.observe({edge, kChrome}, at(2), false, true);
  EXPECT_EQ(detector.observe({kChrome, edge}, at(9), false, true), (Prompt{"com.microsoft.edgemac", "Edge", AppKind::Browser}));
  EXPECT_EQ(detector.session("com.google.Chrome")->state, SessionState::Ignored);

  // Begun at the same poll: a fixed order, whatever the order of the list.
  Detector same_time;
  same_time.observe({}, at(0), false, true);
  same_time.observe({edge, kChrome}, at(1), false, true);
  EXPECT_EQ(same_time.observe({edge, kChrome}, at(6), false, true)->key, "com.google.Chrome");
}

TEST(Detector, WhileACardIsShownNewCandidatesArePassedOver) {
  Detector detector;
  Script script{[](int s) { return when(s >= 1, kZoom); }};
  script.may_prompt = [](int s) { return s > 6; };
  EXPECT_EQ(script.run(detector, 0, 20), Prompts{});
  EXPECT_EQ(detector.session("us.zoom.xos")->state, SessionState::Ignored);
}

TEST(Detector, ASessionIsForgottenAfterNinetySecondsAway) {
  for (const auto& [gone_at, back_at, prompts_again] :
       std::vector<std::tuple<double, double, bool>>{{10, 100, false}, {10, 100.5, true}}) {
    SCOPED_TRACE(back_at);
    Detector detector;
    detector.observe({}, at(0), false, true);
    ASSERT_FALSE(detector.observe({kZoom}, at(1), false, true));
    ASSERT_TRUE(detector.observe({kZoom}, at(6), false, true));
    detector.observe({kZoom}, at(gone_at), false, true);
    EXPECT_EQ(detector.absent_for("us.zoom.xos", at(gone_at)), std::nullopt);
    detector.observe({}, at(gone_at + 1), false, true);
    EXPECT_EQ(detector.absent_for("us.zoom.xos", at(gone_at + 4)), std::optional<Duration>(4s));
    // Zoom is back at back_at and stays: a session kept goes on as it was, a forgotten one starts anew.
    bool prompted = false;
    for (double s = back_at; s <= back_at + 10; ++s) prompted |= detector.observe({kZoom}, at(s), false, true).has_value();
    EXPECT_EQ(prompted, prompts_again);
  }
}

TEST(Detector, AfterACaptureAppsWaitOrStayQuiet) {
  // A capture runs from 10 to 40. An app on the microphone at any poll of it is the call captured: it
  // stays quiet until it has been away for more than 4 s. One that comes after the capture waits until
  // 40 + 10 s, then for its 5 s of use.
  struct Case {
    const char* name;
    std::function<bool(int)> on;  // Zoom on the microphone at this second
    Prompts prompts;
  };
  const std::vector<Case> cases{
      {"began before the capture, away 60 to 65", [](int s) { return s >= 5 && (s < 60 || s >= 66); }, {{71, "us.zoom.xos"}}},
      {"began during the capture, still on after it", [](int s) { return s >= 20; }, {}},
      {"on at the capture's last poll only", [](int s) { return s >= 40; }, {}},
      {"began during the capture, away 45 to 49", [](int s) { return s >= 20 && (s < 45 || s >= 50); }, {{55, "us.zoom.xos"}}},
      {"during the capture, back after it", [](int s) { return (s >= 20 && s < 30) || s >= 45; }, {{55, "us.zoom.xos"}}},
      {"began after the capture", [](int s) { return s >= 42; }, {{55, "us.zoom.xos"}}},
      {"began well after the capture", [](int s) { return s >= 60; }, {{65, "us.zoom.xos"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detector detector;
    const Script script{[&c](int s) { return when(c.on(s), kZoom); }, [](int s) { return s >= 10 && s <= 40; }};
    EXPECT_EQ(script.run(detector, 0, 90), c.prompts);
  }
}

TEST(Detector, SafariInTheAfterCaptureWindowIsSuppressedAndNotRearmed) {
  Detector detector;
  const Script script{[](int s) {
                        if (s >= 45 && s < 50) return std::vector<MicUser>{};
                        return when(s >= 35, kSafari);
                      },
                      [](int s) { return s >= 10 && s <= 40; }};
  EXPECT_EQ(script.run(detector, 0, 80), Prompts{});
  EXPECT_EQ(detector.session("com.apple.Safari")->state, SessionState::Suppressed);
}

TEST(Detector, SettingsDecideWhoMayPromptAndSwitchingOnRearms) {
  Detector detector;
  const Script script{[](int s) { return s >= 1 ? std::vector<MicUser>{kRecorder} : std::vector<MicUser>{}; }};
  EXPECT_EQ(script.run(detector, 0, 10), Prompts{});
  EXPECT_EQ(detector.session("pacat")->state, SessionState::NotAsked);
  // Switched on at 10.5: five seconds counted from the next poll.
  detector.set_settings({true, true, {}});
  EXPECT_EQ(script.run(detector, 11, 20), (Prompts{{16, "pacat"}}));

  // Detection off: nothing prompts, and switching it on again re-arms the waiting app.
  Detector off(DetectSettings{false, false, {}});
  const Script zoom{[](int s) { return when(s >= 1, kZoom); }};
  EXPECT_EQ(zoom.run(off, 0, 10), Prompts{});
  off.set_settings({true, false, {}});
  EXPECT_EQ(zoom.run(off, 11, 20), (Prompts{{16, "us.zoom.xos"}}));
}

TEST(Detector, MutedAppsNeverPromptAndUnmutingRearmsNothing) {
  Detector detector(DetectSettings{true, false, {{"us.zoom.xos", "Zoom"}}});
  const Script script{[](int s) { return s >= 1 ? std::vector<MicUser>{kZoom, kChrome} : std::vector<MicUser>{}; }};
  EXPECT_EQ(script.run(detector, 0, 10), (Prompts{{6, "com.google.Chrome"}}));
  EXPECT_EQ(detector.session("us.zoom.xos")->state, SessionState::Ignored);
  detector.set_settings({true, false, {}});
  EXPECT_EQ(script.run(detector, 11, 20), Prompts{});

  // Muting from the card silences the session and is listed once.
  detector.mute("com.google.Chrome", "Chrome");
  detector.mute("com.google.Chrome", "Chrome");
  EXPECT_EQ(detector.session("com.google.Chrome")->state, SessionState::Ignored);
  EXPECT_EQ(detector.settings().muted, (std::vector<MutedApp>{{"com.google.Chrome", "Chrome"}}));
}

TEST(DetectSettings, ReadFromJsonWithDefaultsAndRefusals) {
  struct Case {
    const char* json;
    std::optional<DetectSettings> expected;
  };
  const Case cases[] = {
      {R"({})", DetectSettings{}},
      {R"({"enabled":false,"unknown":1})", DetectSettings{false, false, {}}},
      {R"({"askOtherApps":true,"muted":[{"key":"k","name":"K"}]})", DetectSettings{true, true, {{"k", "K"}}}},
      {R"({"enabled":"yes"})", std::nullopt},
      {R"({"muted":{}})", std::nullopt},
      {R"({"muted":[{"key":"k"}]})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(settings_from_json(nlohmann::json::parse(c.json)), c.expected);
  }
  EXPECT_EQ(to_json(DetectSettings{true, false, {{"k", "K"}}}).dump(),
            R"({"enabled":true,"askOtherApps":false,"muted":[{"key":"k","name":"K"}]})");
}

}  // namespace
}  // namespace capture_core::meeting_detect
