/*
 * Decides which events may belong to a meeting and picks the best in one pass, comparing rank
 * tuples in which lower is better. The answer of linked points into the caller's span, so it is
 * valid only as long as that storage.
 */
#include "capture-core/calendar/rules.h"

#include <algorithm>
#include <tuple>

namespace capture_core::calendar::rules {
namespace {

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool eligible(const model::CalendarEvent& event) {
  if (event.cancelled || event.all_day || event.transparent || event.event_type != model::EventType::Default) {
    return false;
  }
  return std::none_of(event.attendees.begin(), event.attendees.end(), [](const model::Attendee& attendee) {
    return attendee.is_self && attendee.response == model::AttendeeResponse::Declined;
  });
}

const model::CalendarEvent* linked(std::span<const model::CalendarEvent> events, std::int64_t now) {
  const model::CalendarEvent* best = nullptr;
  std::tuple<int, int, std::int64_t> best_rank;
  for (const auto& event : events) {
    if (!eligible(event) || (event.attendees.empty() && !event.conference)) continue;
    const bool under_way = event.start <= now && now < event.end;
    const std::int64_t from_start = distance(now, event.start);
    if (!under_way && from_start > kLinkWindow) continue;
    // Started 5 minutes ago gives 0, starting in 5 minutes 1, running for 20 minutes 2. An event
    // already over that started within the window also gets 1.
    const int bucket = !under_way ? 1 : (now - event.start <= kLinkWindow ? 0 : 2);
    const std::tuple<int, int, std::int64_t> rank{event.conference ? 0 : 1, bucket, from_start};
    if (!best || rank < best_rank) {
      best = &event;
      best_rank = rank;
    }
  }
  return best;
}

}  // namespace capture_core::calendar::rules
