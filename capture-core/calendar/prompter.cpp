#include "capture-core/calendar/prompter.h"

#include "capture-core/calendar/rules.h"

#include <algorithm>

namespace capture_core::calendar::prompter {
namespace {

void keep_listed(std::set<std::string>& ids, std::span<const model::CalendarEvent> events) {
  std::erase_if(ids, [&](const std::string& id) {
    return std::none_of(events.begin(), events.end(), [&](const model::CalendarEvent& event) { return event.id == id; });
  });
}

}  // namespace

std::optional<model::CalendarEvent> CalendarPrompter::observe(std::span<const model::CalendarEvent> events,
                                                              std::int64_t now, bool capturing, bool enabled) {
  keep_listed(asked_, events);
  keep_listed(declined_, events);
  if (capturing || !enabled) return std::nullopt;
  const model::CalendarEvent* soonest = nullptr;
  for (const auto& event : events) {
    if (!rules::eligible(event) || !event.conference) continue;
    if (!(event.start - kLeadTime <= now && now < event.start)) continue;
    if (asked_.contains(event.id) || declined_.contains(event.id)) continue;
    if (!soonest || event.start < soonest->start) soonest = &event;
  }
  if (!soonest) return std::nullopt;
  asked_.insert(soonest->id);
  return *soonest;
}

}  // namespace capture_core::calendar::prompter
