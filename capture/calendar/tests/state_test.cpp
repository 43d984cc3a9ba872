// The calendar state, its settings, status view and linked-event record, and what detection asks of it.

#include "capture/calendar/commands.h"
#include "capture/calendar/detect_calendar.h"
#include "capture/calendar/settings.h"
#include "capture/calendar/sync.h"
#include "capture/calendar/tests/fake_host.h"

#include <gtest/gtest.h>

namespace calendar {
namespace {

namespace model = capture_core::calendar::model;
using testing::CalendarFixture;

// The saved settings are taken as a unit. In the "no" row a wrongly typed promptEnabled also
// discards the valid attachAttendees, so the result is the default pair, prompt on and attendees
// off. A missing key alone keeps its default, and unknown keys are ignored. A key repeated inside
// "settings" rejects the object even when both values agree, while repeats or odd types under
// "other" have no effect.
TEST(SettingsTest, ParseFallsBackToTheDefaultsAsAWhole) {
  const settings::CalendarSettings defaults;
  const struct {
    const char* text;
    settings::CalendarSettings expected;
  } cases[] = {
      {"", defaults},
      {"not json", defaults},
      {"[]", defaults},
      {R"({"other":1})", defaults},
      {R"({"settings":{"attachAttendees":true}})", {true, true}},
      {R"({"settings":{"promptEnabled":false,"attachAttendees":true,"x":1},"other":{"promptEnabled":1}})", {false, true}},
      {R"({"settings":{"promptEnabled":"no","attachAttendees":true}})", defaults},
      {R"({"settings":{"promptEnabled":false,"promptEnabled":false}})", defaults},
      {R"({"settings":{"promptEnabled":false},"other":{"a":1,"a":2}})", {false, false}},
      {R"({"settings":[]})", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::parse(c.text), c.expected) << c.text;
}

// Adds a hand-filled connection to the fixture, so that lookups can be tested without a sign-in or
// a sync thread.
class StateTest : public CalendarFixture {
 public:
  // One connected Google connection (no thread) with these events in the snapshot.
  void connect_with(std::vector<CalendarEvent> events) {
    std::lock_guard lock(state().inner_mutex);
    auto& connection = state().inner.connections[Provider::Google];
    connection.status = {status::Status::Kind::Connected, "ann@acme.com", ""};
    connection.events = std::move(events);
    // Runs after the events are replaced and under the same lock, so no other holder of
    // inner_mutex finds the new connection without the rebuild.
    state().inner.rebuild_events();
  }
  // Creates the state on first use, which lets a test write or remove files in the data folder
  // beforehand.
  CalendarState& state() { return state_ ? *state_ : make_state(); }

  CalendarEvent event(const std::string& id, std::int64_t offset) const {
    CalendarEvent e;
    e.id = id;
    e.title = "Meeting " + id;
    // Offsets count from the fake clock, which moves only when a test moves it, so an event's
    // distance from now stays exact.
    e.start = host_->clock + offset;
    e.end = e.start + 3600;
    e.conference = model::Conference{"https://meet.google.com/" + id, model::ConferenceKind::Meet};
    e.attendees = {{"me@acme.com", "Me", true, false, model::AttendeeResponse::Accepted},
                   {"bob@acme.com", std::nullopt, false, false, model::AttendeeResponse::Declined}};
    return e;
  }
};

TEST_F(StateTest, WithoutAClientTheViewListsGoogleUnavailableWithEveryKey) {
  std::filesystem::remove(folder_ / "oauth-clients.json");
  sync::start(state());
  // Comparing the dumped text pins the key order and the explicit nulls as well as the values.
  EXPECT_EQ(commands::status_get(state()).dump(),
            R"({"supported":true,"promptEnabled":true,"attachAttendees":false,"providers":[{"provider":"google",)"
            R"("label":"Google Calendar","configured":false,"status":"unavailable","account":null,"reason":null,)"
            R"("lastSyncAt":null,"lastError":null,"address":null}]})");
  EXPECT_TRUE(host_->texts().empty());  // start-up emits nothing by itself
  EXPECT_EQ(commands::connect(state(), Provider::Google), "no OAuth client for this provider in this build");
}

TEST_F(StateTest, SettingsAreLoadedAtStartAndSavedByTheCommand) {
  write("calendar.json", R"({"settings":{"promptEnabled":false},"window":{"w":3}})");
  std::filesystem::remove(folder_ / "oauth-clients.json");
  sync::start(state());
  EXPECT_EQ(commands::status_get(state())["promptEnabled"], false);

  EXPECT_EQ(commands::settings_set(state(), true, true), std::nullopt);
  const auto saved = nlohmann::json::parse(std::ifstream(folder_ / "calendar.json"));
  EXPECT_EQ(saved["settings"], (nlohmann::json{{"promptEnabled", true}, {"attachAttendees", true}}));
  // The save rewrites only "settings"; other keys in the same file have to survive it.
  EXPECT_EQ(saved["window"], (nlohmann::json{{"w", 3}}));
  ASSERT_EQ(host_->views().size(), 1u);
  EXPECT_EQ(host_->views().back()["attachAttendees"], true);
}

TEST_F(StateTest, AFailedSaveAnswersItsTextKeepsTheOldSettingsAndStillEmits) {
  std::filesystem::create_directory(folder_ / "calendar.json");  // nothing can be renamed over a folder
  const auto failed = commands::settings_set(state(), false, true);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->empty());
  ASSERT_EQ(host_->views().size(), 1u);
  EXPECT_EQ(host_->views().back()["promptEnabled"], true);
  EXPECT_EQ(host_->views().back()["attachAttendees"], false);
}

// A thread that starts another while the state goes (a sign-in that ends as the application quits
// starts its sync) has that one joined too, before the state is gone.
TEST_F(StateTest, AThreadStartedWhileTheStateGoesIsJoinedToo) {
  auto& calendar = state();
  // Declared outside the state because the second thread writes it while the state is being
  // destroyed.
  std::atomic<bool> second_ran{false};
  calendar.spawn("first", [&calendar, &second_ran] {
    // Returns once the state's end requests the stop; the 60 seconds only bound a run where that
    // never happens.
    calendar.stop().wait_for(std::chrono::seconds(60));
    // The state's end is joining this thread by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    calendar.spawn("second", [&second_ran] { second_ran = true; });
  });
  // Has to return only after both threads are joined. Joining just the threads known when the
  // destruction began would miss "second", which is added about 50 ms later.
  state_.reset();
  EXPECT_TRUE(second_ran);
}

TEST_F(StateTest, PickedForTakesOrPeeks) {
  state().set_picked("e1");
  EXPECT_EQ(state().picked_for(false), "e1");
  EXPECT_EQ(state().picked_for(true), "e1");
  EXPECT_EQ(state().picked_for(true), std::nullopt);
}

TEST_F(StateTest, LinkedEventPrefersThePickedThenThePreferredThenTheRules) {
  auto ended = event("ended", -7200);
  // "ended" began two hours ago and lasted one, so it finished an hour before now; the other two
  // are still to come.
  connect_with({ended, event("soon", 300), event("later", 3000)});

  // A picked event that has ended is ignored; the starting capture consumes it anyway.
  state().set_picked("ended");
  EXPECT_EQ(commands::linked_event(state(), "later", true)["id"], "later");
  EXPECT_EQ(state().picked_for(false), std::nullopt);

  state().set_picked("later");
  // The last argument says whether the pick is consumed: this call leaves it in place, the next
  // one takes it, and the one after finds none and falls to the rules, which choose the event 300
  // seconds away over the one 3000 away.
  EXPECT_EQ(commands::linked_event(state(), std::nullopt, false)["id"], "later");
  EXPECT_EQ(commands::linked_event(state(), std::nullopt, true)["id"], "later");
  EXPECT_EQ(commands::linked_event(state(), std::nullopt, true)["id"], "soon");  // the rules
  // A preferred id that matches no event is passed over, not answered with null.
  EXPECT_EQ(commands::linked_event(state(), "gone", true)["id"], "soon");

  connect_with({event("far", 7200)});
  // An event two hours ahead is too far off for the rules, and without a pick or a preference the
  // answer is null.
  EXPECT_TRUE(commands::linked_event(state(), std::nullopt, true).is_null());
}

TEST_F(StateTest, TheRecordCarriesAttendeesOnlyWhenAskedAndNeverTheUser) {
  auto soon = event("soon", 300);
  soon.link = "https://calendar.google.com/e/soon";
  connect_with({soon});
  const auto start = capture_core::calendar::rfc3339::fmt_rfc3339(soon.start);
  const auto end = capture_core::calendar::rfc3339::fmt_rfc3339(soon.end);
  // With the attendee setting off, the "attendees" key is absent altogether, whereas an unset
  // organizer is written as null.
  EXPECT_EQ(commands::linked_event(state(), std::nullopt, false).dump(),
            R"({"provider":"google","id":"soon","title":"Meeting soon","start":")" + start + R"(","end":")" + end +
                R"(","conference":{"kind":"meet","url":"https://meet.google.com/soon"},)"
                R"("link":"https://calendar.google.com/e/soon","organizer":null})");

  ASSERT_EQ(commands::settings_set(state(), true, true), std::nullopt);
  EXPECT_EQ(commands::linked_event(state(), std::nullopt, false)["attendees"].dump(),
            R"([{"email":"bob@acme.com","name":null,"response":"declined"}])");
  // Keeps the first attendee, the one marked as self. Since the user is left out of the record,
  // the list becomes empty, but the key stays because the setting is on.
  soon.attendees.resize(1);  // only the user
  connect_with({soon});
  EXPECT_EQ(commands::linked_event(state(), std::nullopt, false)["attendees"], nlohmann::ordered_json::array());
}

TEST_F(StateTest, DetectionGetsOneCalendarPromptAndNoCardForADeclinedLinkedEvent) {
  connect_with({event("soon", 30), event("now", -60)});
  const auto now = host_->clock.load();
  EXPECT_FALSE(detect_calendar::calendar_prompt(state(), true, false, now));  // a card is on screen
  ASSERT_EQ(commands::settings_set(state(), false, false), std::nullopt);
  EXPECT_FALSE(detect_calendar::calendar_prompt(state(), false, false, now));
  ASSERT_EQ(commands::settings_set(state(), true, false), std::nullopt);
  // The two refusals before this did not use up the prompt for "soon", which starts in 30 seconds.
  // Once given, it is not repeated for the same moment, as the next call shows.
  const auto prompt = detect_calendar::calendar_prompt(state(), false, false, now);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->id, "soon");
  EXPECT_FALSE(detect_calendar::calendar_prompt(state(), false, false, now));

  const auto linked = detect_calendar::link_detected(state(), now);
  // The event that began a minute ago is linked ahead of the one about to start.
  EXPECT_EQ(linked.event->id, "now");
  EXPECT_FALSE(linked.dropped);
  detect_calendar::decline(state(), "now");
  const auto declined = detect_calendar::link_detected(state(), now);
  // Declining "now" drops the detection as a whole; it does not fall through to "soon", though
  // that event is still in the snapshot.
  EXPECT_TRUE(declined.dropped);
  EXPECT_FALSE(declined.event);
}

}  // namespace
}  // namespace calendar
