#pragma once

#include "capture-core/calendar/model.h"

#include <nlohmann/json.hpp>

// The calendar event linked to a meeting as the capture flow stores it.
namespace calendar::record {

// {"provider","id","title","start","end","conference":{"kind","url"}|null,"link","organizer"} and,
// only when `attach_attendees`, "attendees": [{"email","name","response"}] without the user's own
// entry. Times in UTC RFC 3339.
nlohmann::ordered_json record_of(const capture_core::calendar::model::CalendarEvent& event, bool attach_attendees);

}  // namespace calendar::record
