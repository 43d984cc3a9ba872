// Meeting detection's rules against a fake application, calendar and microphone list, with scripted
// times.
#include "capture/detect/service.h"

#include <gtest/gtest.h>

#include <deque>

namespace detect::service {
namespace {

using namespace std::chrono_literals;
using capture_core::meeting_detect::DetectSettings;
using capture_core::meeting_detect::MicReadError;
using capture_core::meeting_detect::MicUser;
using capture_core::meeting_detect::Prompt;

Instant at(int seconds) { return Instant{} + std::chrono::seconds(seconds); }

// Everything the rules asked of the application, one line each, in order; main-thread tasks wait until
// the test runs them.
class FakeHost final : public Host {
 public:
  std::vector<std::string> log;
  std::deque<std::function<void()>> main_tasks;
  bool busy = false;
  std::optional<std::string> save_error;
  std::optional<DetectSettings> saved;

  void emit_to(std::string_view window, std::string_view event, const std::string& payload) override {
    log.push_back(std::string(window) + " " + std::string(event) + " " + payload);
  }
  void on_main(std::function<void()> task) override { main_tasks.push_back(std::move(task)); }
  void show_card_window() override { log.push_back("show card window"); }
  void hide_card_window() override { log.push_back("hide card window"); }
  void show_main() override { log.push_back("show main"); }
  bool capturing() override { return busy; }
  common::Result<void> save_settings(const DetectSettings& settings) override {
    if (save_error) return common::err(*save_error);
    saved = settings;
    return {};
  }
  // Runs the queued main-thread tasks and answers the log, which it empties.
  std::vector<std::string> take() {
    while (!main_tasks.empty()) {
      auto task = std::move(main_tasks.front());
      main_tasks.pop_front();
      task();
    }
    return std::exchange(log, {});
  }
};

class FakeCalendar final : public CalendarLink {
 public:
  std::optional<CardPayload> calendar_card;  // offered when no app prompts and no card is shown
  std::vector<std::string> log;

  std::optional<CardPayload> choose(const std::optional<Prompt>& prompt, bool card_shown, bool, std::int64_t) override {
    if (prompt) return mic_card(*prompt);
    if (card_shown) return std::nullopt;
    return std::exchange(calendar_card, std::nullopt);
  }
  void decline(const std::optional<std::string>& id) override { log.push_back("decline " + id.value_or("-")); }
  void set_picked(const std::optional<std::string>& id) override { log.push_back("picked " + id.value_or("-")); }
};

class FakeMicUsers final : public capture_core::meeting_detect::MicUserSource {
 public:
  std::vector<MicUser> users;
  std::optional<MicReadError> failure;
  common::Result<std::vector<MicUser>, MicReadError> read() override {
    if (failure) return common::err(*failure);
    return users;
  }
};

const MicUser kZoom{"us.zoom.xos", "zoom", 10};
const std::string kZoomCard =
    R"(detect detect:show {"kind":"meeting","key":"us.zoom.xos","name":"Zoom","source":"mic","event":null})";
const std::string kHide = "detect detect:hide null";

class Detection : public ::testing::Test {
 public:
  void SetUp() override {
    state.host = host;
    state.calendar = calendar;
    load_settings(state, std::nullopt, 99);
  }
  // Polls each second from `from` to `to`.
  void poll_seconds(int from, int to) {
    for (int s = from; s <= to; ++s) ASSERT_TRUE(poll(state, mic, at(s), 1'700'000'000 + s, read_before));
  }
  void ready() { on_card_event(state, "detect:ready", "null"); }
  // A fresh detector and card, between scenarios.
  void reset() {
    state.card = {};
    state.detector = capture_core::meeting_detect::Detector();
    host->busy = false;
    host->take();
  }
  // Zoom on the microphone from second 1, prompting at 6 with the card page ready.
  void zoom_card_shown() {
    ready();
    mic.users = {};
    poll_seconds(0, 0);
    mic.users = {kZoom};
    poll_seconds(1, 6);
    ASSERT_EQ(host->take(), (std::vector<std::string>{kZoomCard, "show card window"}));
  }

  DetectState state;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeCalendar> calendar = std::make_shared<FakeCalendar>();
  FakeMicUsers mic;
  bool read_before = false;
};

TEST_F(Detection, SettingsStartAtTheirDefaultsAndInvalidStoredOnesAreIgnored) {
  EXPECT_EQ(settings_view(state), nlohmann::json::parse(R"({"supported":true,"enabled":true,"askOtherApps":false,"muted":[]})"));
  load_settings(state, nlohmann::json::parse(R"({"enabled":false,"muted":[{"key":"k","name":"K"}]})"), 99);
  EXPECT_EQ(settings_view(state)["muted"], nlohmann::json::parse(R"([{"key":"k","name":"K"}])"));
  load_settings(state, nlohmann::json::parse(R"({"enabled":"no"})"), 99);
  EXPECT_EQ(settings_view(state)["enabled"], true);
  // The application's own process never prompts.
  mic.users = {};
  poll_seconds(0, 0);
  mic.users = {{"com.example.app", "app", 99}};
  state.detector.set_settings({true, true, {}});
  poll_seconds(1, 10);
  EXPECT_EQ(host->take(), std::vector<std::string>{});
}

TEST_F(Detection, ACardPresentedBeforeThePageIsReadyWaitsForIt) {
  mic.users = {};
  poll_seconds(0, 0);
  mic.users = {kZoom};
  poll_seconds(1, 6);
  EXPECT_EQ(host->take(), std::vector<std::string>{});
  ready();
  EXPECT_EQ(host->take(), (std::vector<std::string>{kZoomCard, "show card window"}));

  // A card hidden between its delivery and the main thread's turn stays hidden.
  present(state, mic_card({"com.google.Chrome", "Chrome", capture_core::meeting_detect::AppKind::Browser}), at(7));
  hide_card(state);
  const auto log = host->take();
  EXPECT_EQ(std::count(log.begin(), log.end(), "show card window"), 0);
  EXPECT_EQ(log.back(), "hide card window");
}

TEST_F(Detection, TheCardsButtons) {
  zoom_card_shown();
  // Another key does nothing.
  on_card_event(state, "detect:start", R"({"key":"com.google.Chrome"})");
  on_card_event(state, "detect:start", "not json");
  EXPECT_EQ(host->take(), std::vector<std::string>{});
  on_card_event(state, "detect:start", R"({"key":"us.zoom.xos","eventId":"ev1"})");
  EXPECT_EQ(host->take(), (std::vector<std::string>{kHide, "hide card window", "show main", "main shell:start-meeting null"}));
  EXPECT_EQ(calendar->log, std::vector<std::string>{"picked ev1"});

  // Not now declines the card's event and hides it; closed hides it.
  present(state, mic_card({"us.zoom.xos", "Zoom", capture_core::meeting_detect::AppKind::Meeting}), at(8));
  host->take();
  on_card_event(state, "detect:not-now", R"({"key":"us.zoom.xos","eventId":null})");
  EXPECT_EQ(host->take(), (std::vector<std::string>{kHide, "hide card window"}));
  EXPECT_EQ(calendar->log.back(), "decline -");
  on_card_event(state, "detect:closed", R"({"key":"us.zoom.xos"})");
  EXPECT_EQ(host->take(), std::vector<std::string>{}) << "no card is shown any more";
}

TEST_F(Detection, MuteMutesAppsButNotCalendarCards) {
  present(state, {capture_core::meeting_detect::AppKind::Meeting, "calendar:ev2", "", "calendar", EventSummary{"ev2", "Standup", "meet"}}, at(1));
  ready();
  EXPECT_EQ(host->take().front(),
            R"(detect detect:show {"kind":"meeting","key":"calendar:ev2","name":"","source":"calendar","event":{"id":"ev2","title":"Standup","conference":"meet"}})");
  on_card_event(state, "detect:mute", R"({"key":"calendar:ev2","name":""})");
  EXPECT_EQ(host->take(), (std::vector<std::string>{kHide, "hide card window"}));
  EXPECT_FALSE(host->saved);

  zoom_card_shown();
  host->save_error = "disk full";  // ignored from the card
  on_card_event(state, "detect:mute", R"({"key":"us.zoom.xos","name":"Zoom"})");
  EXPECT_EQ(host->take(), (std::vector<std::string>{kHide, "hide card window"}));
  EXPECT_EQ(settings_view(state)["muted"], nlohmann::json::parse(R"([{"key":"us.zoom.xos","name":"Zoom"}])"));

  // Unmuting and the switches save, and answer a failed save.
  EXPECT_EQ(unmute(state, "us.zoom.xos").error(), "disk full");
  host->save_error.reset();
  EXPECT_TRUE(unmute(state, "us.zoom.xos").ok());
  EXPECT_EQ(host->saved, (DetectSettings{true, false, {}}));
}

TEST_F(Detection, ACardGoesWhenTheAppLeavesACaptureStartsThirtySecondsPassOrDetectionIsSwitchedOff) {
  struct Case {
    const char* name;
    std::function<void(Detection&)> change;  // from second 7 on
    int hidden_at;
  };
  const Case cases[] = {
      {"the app leaves the microphone", [](Detection& d) { d.mic.users = {}; }, 10},
      {"a capture starts", [](Detection& d) { d.host->busy = true; }, 7},
      {"nothing happens", [](Detection&) {}, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detection& d = *this;
    reset();
    zoom_card_shown();
    c.change(d);
    int hidden = -1;
    for (int s = 7; s <= 40 && hidden < 0; ++s) {
      poll_seconds(s, s);
      const auto log = host->take();
      if (!log.empty()) {
        EXPECT_EQ(log, (std::vector<std::string>{kHide, "hide card window"}));
        hidden = s;
      }
    }
    EXPECT_EQ(hidden, c.hidden_at);
  }

  reset();
  zoom_card_shown();
  EXPECT_TRUE(set_settings(state, false, false).ok());
  EXPECT_EQ(host->take(), (std::vector<std::string>{kHide, "hide card window"}));
  EXPECT_EQ(host->saved, (DetectSettings{false, false, {}}));
}

const CardPayload kCalendarCard{capture_core::meeting_detect::AppKind::Meeting, "calendar:e", "", "calendar",
                                EventSummary{"e", "T", std::nullopt}};

// Detection's switch is about apps on the microphone. The calendar's card has a switch of its own,
// which the calendar reads as it chooses the card and counts the event as asked: a card it chose is
// always shown, or the event would never be offered again.
TEST_F(Detection, DetectionsSwitchTurnsOffAppCardsButNotCalendarCards) {
  const struct {
    const char* what;
    bool enabled;
    bool app;  // an app on the microphone, else a calendar meeting about to start
    bool shown;
  } cases[] = {
      {"detection on, an app on the microphone", true, true, true},
      {"detection off, an app on the microphone", false, true, false},
      {"detection on, a calendar meeting", true, false, true},
      {"detection off, a calendar meeting", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    ready();
    ASSERT_TRUE(set_settings(state, c.enabled, false).ok());
    mic.users = {};
    poll_seconds(0, 0);
    if (c.app) mic.users = {kZoom};
    else calendar->calendar_card = kCalendarCard;
    poll_seconds(1, 6);
    const auto log = host->take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "show card window"), c.shown ? 1 : 0);
  }

  // A calendar card on screen stays when detection is switched off (an app's card goes: above).
  reset();
  ready();
  calendar->calendar_card = kCalendarCard;
  poll_seconds(0, 0);
  EXPECT_EQ(host->take().back(), "show card window");
  ASSERT_TRUE(set_settings(state, false, false).ok());
  EXPECT_EQ(host->take(), std::vector<std::string>{});
}

TEST_F(Detection, NoListOfMicrophoneUsersAtTheFirstReadTurnsDetectionOff) {
  mic.failure = MicReadError{true, "no server"};
  EXPECT_FALSE(poll(state, mic, at(1), 1, read_before));
  EXPECT_EQ(settings_view(state)["supported"], false);

  // After a good read, a failure only skips the poll.
  state.supported = true;
  mic.failure.reset();
  EXPECT_TRUE(poll(state, mic, at(2), 2, read_before));
  mic.failure = MicReadError{true, "gone"};
  EXPECT_TRUE(poll(state, mic, at(3), 3, read_before));
  EXPECT_TRUE(state.supported);
}

}  // namespace
}  // namespace detect::service
