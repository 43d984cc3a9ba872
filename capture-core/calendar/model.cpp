/*
 * Turns the calendar's enum values into fixed words. The returned views point at string literals,
 * so they stay valid for the whole run.
 */
#include "capture-core/calendar/model.h"

namespace capture_core::calendar::model {

std::string_view word_of(Provider) { return "google"; }

std::string_view word_of(ConferenceKind kind) {
  switch (kind) {
    case ConferenceKind::Meet: return "meet";
    case ConferenceKind::Zoom: return "zoom";
    case ConferenceKind::Teams: return "teams";
    case ConferenceKind::Webex: return "webex";
    case ConferenceKind::Other: break;
  }
  return "other";
}

std::string_view word_of(AttendeeResponse response) {
  switch (response) {
    case AttendeeResponse::Accepted: return "accepted";
    case AttendeeResponse::Declined: return "declined";
    case AttendeeResponse::Tentative: return "tentative";
    // With no default label, a compiler can warn when a new response lacks its case.
    case AttendeeResponse::NeedsAction: break;
  }
  return "needsAction";
}

}  // namespace capture_core::calendar::model
