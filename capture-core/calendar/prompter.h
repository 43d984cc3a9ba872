#pragma once

#include "capture-core/calendar/model.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace capture_core::calendar::prompter {

// How long before a conference event's start the card offers a capture, in seconds.
inline constexpr std::int64_t kLeadTime = 60;

// Remembers which events were already offered on the card or linked to a detected meeting (asked),
// each at the start it had then, and which the user declined, so each event is offered at most once
// per start while it stays in the snapshot: an event moved to another time is offered again at its
// new start, unless it was declined. Not thread-safe: the calendar state keeps it under its own lock.
class CalendarPrompter {
 public:
  // Forgets ids of events that left the list. Then, unless a capture runs or prompts are off, the
  // eligible conference event starting within the next 60 s (start − 60 ≤ now < start) that was
  // neither asked at that start nor declined, earliest start first: it becomes asked and is answered.
  std::optional<model::CalendarEvent> observe(std::span<const model::CalendarEvent> events, std::int64_t now,
                                              bool capturing, bool enabled);

  void mark_asked(const model::CalendarEvent& event) { asked_.emplace(event.id, event.start); }
  void declined(const std::string& id) { declined_.insert(id); }
  bool is_declined(const std::string& id) const { return declined_.contains(id); }
  bool is_asked(const model::CalendarEvent& event) const { return asked_.contains({event.id, event.start}); }

 private:
  std::set<std::pair<std::string, std::int64_t>> asked_;  // event id and its start when asked
  std::set<std::string> declined_;
};

}  // namespace capture_core::calendar::prompter
