// Meeting detection's cards with the calendar's events, through the link the application gives it.

#include "capture/app/calendar_card.h"
#include "capture/calendar/app_host.h"
#include "capture/calendar/state.h"

#include <gtest/gtest.h>

#include "webshell/app.h"

#include <chrono>

namespace app {
namespace {

namespace model = capture_core::calendar::model;

// One Google event stands in the calendar, starting 30 seconds after now_ and lasting 900 seconds.
// The member order matters: calendar_ is built from application_ and card_ from calendar_. now_ is
// declared later still, yet it has its value before the constructor body reads it.
class CalendarCardTest : public ::testing::Test {
 protected:
  CalendarCardTest() {
    calendar::CalendarEvent event;
    event.id = "standup";
    event.title = "Standup";
    event.start = now_ + 30;
    event.end = event.start + 900;
    event.conference = model::Conference{"https://acme.zoom.us/j/1", model::ConferenceKind::Zoom};
    // Held to the end of the constructor, so that the event and the list rebuilt from the
    // connections change under one lock.
    std::lock_guard lock(calendar_.inner_mutex);
    calendar_.inner.connections[calendar::Provider::Google].events = {event};
    calendar_.inner.rebuild_events();
  }

  webshell::Application application_;
  calendar::CalendarState calendar_{std::make_shared<calendar::AppHost>(application_.app())};
  CalendarCard card_{calendar_};
  std::int64_t now_ = 1'765'000'000;
  capture_core::meeting_detect::Prompt zoom_{"us.zoom.xos", "Zoom", capture_core::meeting_detect::AppKind::Meeting};
};

TEST_F(CalendarCardTest, ACalendarCardComesOnceBeforeTheMeeting) {
  const auto card = card_.choose(std::nullopt, false, false, now_);
  ASSERT_TRUE(card);
  EXPECT_EQ(detect::to_json(*card).dump(),
            R"({"kind":"meeting","key":"calendar:standup","name":"","source":"calendar",)"
            R"("event":{"id":"standup","title":"Standup","conference":"zoom"}})");
  // One second later the event is still 29 seconds ahead, so no card comes because it was already
  // shown, not because its time has passed.
  EXPECT_FALSE(card_.choose(std::nullopt, false, false, now_ + 1));
}

TEST_F(CalendarCardTest, ADetectedAppCarriesTheLinkedEventUnlessTheUserDeclinedIt) {
  const auto card = card_.choose(zoom_, false, false, now_);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->source, "mic");
  EXPECT_EQ(card->key, "us.zoom.xos");
  ASSERT_TRUE(card->event);
  EXPECT_EQ(card->event->id, "standup");
  EXPECT_FALSE(card_.choose(std::nullopt, false, false, now_));  // linked counts as asked

  card_.decline("standup");
  EXPECT_FALSE(card_.choose(zoom_, false, false, now_));
  // A pick made after the decline still counts: picked_for answers the event the user had turned
  // down.
  card_.set_picked("standup");
  EXPECT_EQ(calendar_.picked_for(false), "standup");
}

}  // namespace
}  // namespace app
