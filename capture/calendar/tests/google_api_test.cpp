/*
 * Checks how Google's event list and account lookup are asked for and read, with no server
 * involved: requests are compared as whole URL strings and answers are JSON literals handed
 * straight to the parsers. The tests share no state, and each calls free functions whose results
 * carry either a value or an error text. Together they separate three outcomes: an odd field falls
 * back to a default, an unusable item is left out of the page, and a body that is not JSON fails
 * the whole read.
 */
#include "capture/calendar/google_api.h"

#include "capture-core/calendar/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace calendar::google {
namespace {

namespace model = capture_core::calendar::model;

TEST(GoogleApiTest, EventsUrlAsksForTheEightHourWindowWithOnlyTheFieldsRead) {
  // CalendarFixture sets this variable for the whole process and its TearDown leaves it set, while
  // the URLs expected here are on the public origin.
  unsetenv("ZEMLY_TEST_CALENDAR_ORIGIN");
  const std::int64_t t0 = *capture_core::calendar::rfc3339::parse_rfc3339("2026-12-13T12:00:00Z");
  const std::string fields =
      "nextPageToken%2Citems%28id%2Cstatus%2Csummary%2Cstart%2Cend%2Cattendees%28email%2CdisplayName%2Cself%2C"
      "optional%2CresponseStatus%29%2ChangoutLink%2CconferenceData%28entryPoints%28entryPointType%2Curi%29%29%2C"
      "transparency%2CeventType%2Clocation%2Cdescription%2ChtmlLink%2Corganizer%28email%29%29";
  // The window is lopsided around t0: six hours back and two ahead, so 12:00 gives 06:00 to 14:00.
  const std::string first = "https://www.googleapis.com/calendar/v3/calendars/primary/events?"
                            "timeMin=2026-12-13T06%3A00%3A00Z&timeMax=2026-12-13T14%3A00%3A00Z&singleEvents=true"
                            "&orderBy=startTime&maxResults=50&fields=" + fields;
  EXPECT_EQ(events_url(t0, std::nullopt), first);
  // The page token is opaque text and has to be encoded: the space becomes "+" and a literal "+"
  // becomes %2B, otherwise the two could not be told apart.
  EXPECT_EQ(events_url(t0, "a b+c"), first + "&pageToken=a+b%2Bc");
  EXPECT_EQ(account_url(), "https://www.googleapis.com/calendar/v3/calendars/primary");
}

TEST(GoogleApiTest, ItemsBecomeEventsAndUnreadableOnesAreSkipped) {
  const auto body = R"({"nextPageToken":"p2","items":[
    {"id":"full","status":"confirmed","summary":"  Weekly sync ","start":{"dateTime":"2026-12-13T10:00:00+01:00"},
     "end":{"dateTime":"2026-12-13T10:30:00.500+01:00"},"transparency":"opaque","eventType":"default",
     "attendees":[{"email":"me@acme.com","self":true,"responseStatus":"accepted"},
                  {"email":"bob@acme.com","displayName":"Bob","optional":true,"responseStatus":"tentative"},
                  {"displayName":"no address"},
                  {"email":"eve@acme.com","self":"yes","responseStatus":"maybe"}],
     "conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:+1"},{"entryPointType":"video","uri":"https://acme.zoom.us/j/1"}]},
     "location":"https://meet.google.com/not-this","organizer":{"email":"boss@acme.com"},"htmlLink":"https://calendar.google.com/e/1"},
    {"id":"allday","summary":"   ","start":{"date":"2024-02-29"},"end":{"date":"2024-03-01"},"eventType":"birthday"},
    {"id":"badstart","start":{"dateTime":"tomorrow","date":"2026-12-13"},"end":{"date":"2026-12-14"}},
    {"id":"noend","start":{"date":"2026-12-13"}},
    {"summary":"no id","start":{"date":"2026-12-13"},"end":{"date":"2026-12-14"}},
    {"id":7,"start":{"date":"2026-12-13"},"end":{"date":"2026-12-14"}},
    {"id":"cancelled","status":"cancelled","transparency":"transparent","eventType":"focusTime",
     "start":{"dateTime":"2026-12-13T10:00:00Z"},"end":{"dateTime":"2026-12-13T11:00:00Z"},"hangoutLink":"https://meet.google.com/x",
     "attendees":"nobody","organizer":"boss"}
  ]})";
  const auto read = events_from_json(body);
  ASSERT_TRUE(read);
  const auto& page = *read;
  EXPECT_EQ(page.next_page_token, "p2");
  // The count covers the raw items, skipped ones included: of seven, "badstart", "noend", the one
  // without an id and the one with a numeric id are dropped, which leaves three events. The
  // unreadable dateTime of "badstart" is not rescued by the date beside it.
  EXPECT_EQ(page.items, 7u);
  ASSERT_EQ(page.events.size(), 3u);

  const auto& full = page.events[0];
  EXPECT_EQ(full.id, "full");
  EXPECT_EQ(full.title, "Weekly sync");
  EXPECT_EQ(full.start, *capture_core::calendar::rfc3339::parse_rfc3339("2026-12-13T09:00:00Z"));
  // The half second on the end time is cut off: 10:00:00 to 10:30:00.500 gives 1800 seconds.
  EXPECT_EQ(full.end - full.start, 1800);
  EXPECT_FALSE(full.all_day || full.cancelled || full.transparent);
  EXPECT_EQ(full.event_type, model::EventType::Default);
  // The attendee without an address is dropped. For eve, "self" is a string instead of a boolean
  // and reads as false, and the unknown response "maybe" reads as NeedsAction.
  EXPECT_EQ(full.attendees,
            (std::vector<model::Attendee>{
                {"me@acme.com", std::nullopt, true, false, model::AttendeeResponse::Accepted},
                {"bob@acme.com", "Bob", false, true, model::AttendeeResponse::Tentative},
                {"eve@acme.com", std::nullopt, false, false, model::AttendeeResponse::NeedsAction}}));
  // The video entry point wins over the phone entry listed before it and over the Meet link in the
  // location.
  EXPECT_EQ(full.conference, (model::Conference{"https://acme.zoom.us/j/1", model::ConferenceKind::Zoom}));
  EXPECT_EQ(full.organizer, "boss@acme.com");
  EXPECT_EQ(full.link, "https://calendar.google.com/e/1");

  const auto& all_day = page.events[1];
  EXPECT_EQ(all_day.title, "(no title)");
  EXPECT_TRUE(all_day.all_day);
  EXPECT_EQ(all_day.start, *capture_core::calendar::rfc3339::parse_date("2024-02-29"));
  // The end date is exclusive, so February 29 to March 1 is one day, 86,400 seconds.
  EXPECT_EQ(all_day.end - all_day.start, 86'400);
  EXPECT_EQ(all_day.event_type, model::EventType::Other);
  EXPECT_FALSE(all_day.conference);

  const auto& cancelled = page.events[2];
  EXPECT_TRUE(cancelled.cancelled && cancelled.transparent);
  EXPECT_EQ(cancelled.event_type, model::EventType::FocusTime);
  // A string where a list or an object belongs counts as absent; the event itself is kept, and so
  // are cancelled events.
  EXPECT_TRUE(cancelled.attendees.empty());
  EXPECT_EQ(cancelled.conference->kind, model::ConferenceKind::Meet);
  EXPECT_FALSE(cancelled.organizer);
}

TEST(GoogleApiTest, OddPagesAndAnswers) {
  // Valid JSON of the wrong shape is an empty page, not an error; the numeric token reads as no
  // further page.
  const auto empty = *events_from_json(R"({"items":{"id":"x"},"nextPageToken":5})");
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.items, 0u);
  EXPECT_FALSE(empty.next_page_token);

  const auto broken = events_from_json("<html>");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "events: not json: syntax error");

  EXPECT_EQ(*account_from_json(R"({"id":"ann@acme.com","summary":"Ann"})"), "ann@acme.com");
  EXPECT_EQ(account_from_json(R"({"id":3})").error(), "primary: no id");
  EXPECT_EQ(account_from_json("").error(), "primary: syntax error");
}

}  // namespace
}  // namespace calendar::google
