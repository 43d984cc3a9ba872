#pragma once

#include "capture-core/calendar/model.h"

#include <cstdint>
#include <span>

// Which calendar event belongs to a meeting.
namespace capture_core::calendar::rules {

// How far from its start (before or after) an event can still be linked to a meeting, in seconds.
inline constexpr std::int64_t kLinkWindow = 900;

// An event a meeting can belong to: not cancelled, not all-day, not shown as free, of the default
// type, and not declined by the user.
bool eligible(const model::CalendarEvent& event);

// The event of a meeting that starts now: among the eligible events with attendees or a conference
// that are under way or start within 15 minutes of now, the one with a conference first, then one
// under way that started at most 15 minutes ago, then one not under way, then one under way for
// longer; then the nearest start; then list order. Nothing when none qualifies.
const model::CalendarEvent* linked(std::span<const model::CalendarEvent> events, std::int64_t now);

}  // namespace capture_core::calendar::rules
