#pragma once

#include <nlohmann/json.hpp>

namespace calendar {
struct Inner;
class CalendarState;
}  // namespace calendar

// The status view the UI shows in Settings: the answer of `calendar_status_get` and the payload of
// "calendar:status", its keys always present and in a fixed order.
namespace calendar::status {

// {"supported","promptEnabled","attachAttendees","providers":[{"provider","label","configured",
// "status","account","reason","lastSyncAt","lastError"}]}; the caller holds the `inner` lock.
nlohmann::ordered_json view_of(const Inner& inner);

// The view, built under the `inner` lock.
nlohmann::ordered_json current_view(CalendarState& state);

// Sends "calendar:status" with the current view; call it with no lock held.
void emit_status(CalendarState& state);

}  // namespace calendar::status
