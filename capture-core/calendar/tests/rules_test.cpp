/*
 * Tests the event rules and the prompter with events placed relative to one fixed instant, so no
 * case depends on the real clock. Small helpers build an event and reduce a link to its id. The
 * prompter tests are sequences: an observe call that offers an event changes what later calls may
 * answer, so their order matters.
 */
#include "capture-core/calendar/prompter.h"
#include "capture-core/calendar/rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace capture_core::calendar {
namespace {

using model::CalendarEvent;

constexpr std::int64_t kNow = 1'700'000'000;

// A one-hour event starting `offset` seconds from now, with a Meet conference unless told otherwise.
CalendarEvent event(const std::string& id, std::int64_t offset, bool conference = true) {
  CalendarEvent e;
  e.id = id;
  e.title = id;
  e.start = kNow + offset;
  e.end = e.start + 3600;
  // Without a conference the event gets an attendee instead, as linked drops an event that has
  // neither.
  if (conference) e.conference = model::Conference{"https://meet.google.com/" + id, model::ConferenceKind::Meet};
  else e.attendees.push_back({"bob@acme.com", std::nullopt, false, false, model::AttendeeResponse::Accepted});
  return e;
}

// An empty string stands for no link, which works because the events in the table have non-empty
// ids.
std::string linked_id(const std::vector<CalendarEvent>& events) {
  const auto* found = rules::linked(events, kNow);
  return found ? found->id : "";
}

// The rejected events each break one condition of eligible. The last check shows that only the
// user's own refusal counts: another attendee's leaves the event eligible.
TEST(RulesTest, EligibleLeavesOutEventsNoMeetingBelongsTo) {
  EXPECT_TRUE(rules::eligible(event("a", 0)));
  auto cancelled = event("a", 0);
  cancelled.cancelled = true;
  auto all_day = event("a", 0);
  all_day.all_day = true;
  auto free = event("a", 0);
  free.transparent = true;
  auto focus = event("a", 0);
  focus.event_type = model::EventType::FocusTime;
  auto declined = event("a", 0);
  declined.attendees.push_back({"me@acme.com", std::nullopt, true, false, model::AttendeeResponse::Declined});
  for (const auto& e : {cancelled, all_day, free, focus, declined}) EXPECT_FALSE(rules::eligible(e));
  auto other_declined = event("a", 0);
  other_declined.attendees.push_back({"x@acme.com", std::nullopt, false, false, model::AttendeeResponse::Declined});
  EXPECT_TRUE(rules::eligible(other_declined));
}

// Ranks read as (no conference, bucket, distance). "long" is (0, 2, 1200) and loses to "soon" at
// (0, 1, 300), which in turn loses to "now" at (0, 0, 300). "plain" is (1, 0, 0), yet "conf" at
// (0, 1, 600) wins on the first field. The event that has ended is (0, 1, 600), still inside the
// window.
TEST(RulesTest, LinkedRanksConferenceThenBucketThenDistance) {
  const struct {
    const char* what;
    std::vector<CalendarEvent> events;
    const char* expected;
  } cases[] = {
      {"starting in 5 min beats under way for 20 min", {event("long", -1200), event("soon", 300)}, "soon"},
      {"under way for 5 min beats starting in 5 min", {event("soon", 300), event("now", -300)}, "now"},
      {"a conference beats a closer event without one", {event("plain", 0, false), event("conf", 600)}, "conf"},
      {"starting in 10 min is linked", {event("ten", 600)}, "ten"},
      {"starting in 16 min is not", {event("sixteen", 960)}, ""},
      {"under way for two hours' worth still links", {[] { auto e = event("x", -5000); e.end = kNow + 10; return e; }()}, "x"},
      {"ended but started within 15 min", {[] { auto e = event("short", -600); e.end = kNow - 60; return e; }()}, "short"},
      {"neither attendees nor conference", {[] { auto e = event("bare", 0); e.conference.reset(); return e; }()}, ""},
      {"equal ranks keep list order", {event("first", 120), event("second", 120)}, "first"},
      {"the nearer start wins within a bucket", {event("far", 700), event("near", -100), event("mid", 200)}, "near"},
  };
  for (const auto& c : cases) EXPECT_EQ(linked_id(c.events), c.expected) << c.what;
}

TEST(PrompterTest, OffersOnceInTheMinuteBeforeTheStartAndNeverAfterADecline) {
  prompter::CalendarPrompter prompter;
  std::vector<CalendarEvent> events{event("a", 60), event("b", 600)};
  // 61 s before the start is too early; at the start second it is too late.
  EXPECT_FALSE(prompter.observe(events, kNow - 1, false, true));
  // Neither miss records anything, so trying the late second first does not use up the offer made
  // next.
  EXPECT_FALSE(prompter.observe(events, kNow + 60, false, true));
  const auto offered = prompter.observe(events, kNow, false, true);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->id, "a");
  EXPECT_FALSE(prompter.observe(events, kNow + 1, false, true));

  prompter.declined("b");
  // The start of "b" is kNow + 600, so this moment lies inside its window and only the decline
  // keeps it from being offered.
  EXPECT_FALSE(prompter.observe(events, kNow + 550, false, true));
  EXPECT_TRUE(prompter.is_declined("b"));
}

TEST(PrompterTest, QuietWhileCapturingOrOffAndForgetsEventsThatLeft) {
  prompter::CalendarPrompter prompter;
  std::vector<CalendarEvent> events{event("late", 50), event("early", 30), event("plain", 30, false)};
  EXPECT_FALSE(prompter.observe(events, kNow, true, true));
  EXPECT_FALSE(prompter.observe(events, kNow, false, false));
  // The two quiet calls marked nothing as asked, so an offer is still due. "early" starts in 30 s
  // and beats "late" in 50 s despite the list order; "plain" shares that start but has no
  // conference.
  const auto offered = prompter.observe(events, kNow, false, true);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->id, "early");

  prompter.declined("late");
  prompter.observe({}, kNow, true, true);  // both left the snapshot: forgotten even while capturing
  EXPECT_FALSE(prompter.is_declined("late"));
  EXPECT_FALSE(prompter.is_asked(events[1]));
  // A forgotten event counts as new, so it is offered again at the very same start.
  EXPECT_EQ(prompter.observe(events, kNow, false, true)->id, "early");
}

// An event asked about (offered on the card, or linked to a meeting app detected), then moved by its
// organiser with its id kept, as the next sync brings it.
TEST(PrompterTest, AMovedEventIsOfferedAgainAtItsNewStartUnlessDeclined) {
  const struct {
    const char* what;
    bool linked;            // asked through a detected meeting rather than offered on the card
    bool declined;          // "Not now" on its card
    std::int64_t moved_by;  // seconds
    bool offered;           // in the minute before its start as it is now
  } cases[] = {
      {"moved an hour later", false, false, 3600, true},
      {"moved five minutes later", false, false, 300, true},
      {"moved after a detected meeting was linked to it", true, false, 3600, true},
      {"not moved, still in its minute", false, false, 0, false},
      {"declined, then moved", false, true, 3600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prompter::CalendarPrompter prompter;
    std::vector<CalendarEvent> events{event("a", 1800)};
    if (c.linked) {
      prompter.mark_asked(events[0]);
    } else {
      // The start is kNow + 1800, so this call comes 30 s before it and marks the event as asked.
      ASSERT_TRUE(prompter.observe(events, kNow + 1770, false, true));
    }
    if (c.declined) prompter.declined("a");
    // Only the times change. A pair asked at the old start no longer matches, while a decline is
    // kept by id alone and still does.
    events[0].start += c.moved_by;
    events[0].end += c.moved_by;
    // For the unmoved event this is kNow + 1780, ten seconds after its first offer and in the same
    // window, hence no second one.
    EXPECT_EQ(prompter.observe(events, events[0].start - 20, false, true).has_value(), c.offered);
    // Holds for every row: the start was asked by the call above or before it, or the event is
    // declined.
    EXPECT_FALSE(prompter.observe(events, events[0].start - 10, false, true)) << "offered twice at one start";
  }
}

}  // namespace
}  // namespace capture_core::calendar
