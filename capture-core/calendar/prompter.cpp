/*
 * Picks at most one conference event per call and remembers having offered it. A call first prunes
 * the remembered ids against the given list, then filters the events, and records the winner
 * before handing back a copy.
 */
#include "capture-core/calendar/prompter.h"

#include "capture-core/calendar/rules.h"

#include <algorithm>

namespace capture_core::calendar::prompter {
namespace {

bool listed(std::span<const model::CalendarEvent> events, const std::string& id) {
  return std::any_of(events.begin(), events.end(), [&](const model::CalendarEvent& event) { return event.id == id; });
}

}  // namespace

std::optional<model::CalendarEvent> CalendarPrompter::observe(std::span<const model::CalendarEvent> events,
                                                              std::int64_t now, bool capturing, bool enabled) {
  // Compares ids only, so a moved event keeps its entry for the old start, and moving it back
  // there brings no second offer.
  std::erase_if(asked_, [&](const auto& asked) { return !listed(events, asked.first); });
  std::erase_if(declined_, [&](const std::string& id) { return !listed(events, id); });
  if (capturing || !enabled) return std::nullopt;
  const model::CalendarEvent* soonest = nullptr;
  for (const auto& event : events) {
    if (!rules::eligible(event) || !event.conference) continue;
    if (!(event.start - kLeadTime <= now && now < event.start)) continue;
    if (is_asked(event) || is_declined(event.id)) continue;
    // The comparison is strict: of two events with one start the first listed wins, and a later
    // call can still offer the other.
    if (!soonest || event.start < soonest->start) soonest = &event;
  }
  if (!soonest) return std::nullopt;
  mark_asked(*soonest);
  return *soonest;
}

}  // namespace capture_core::calendar::prompter
