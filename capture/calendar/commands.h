#pragma once

#include "capture/router/router.h"
#include "capture-core/calendar/model.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace calendar {
class CalendarState;
}

// The calendar's commands. Each answers at once: the browser, the network and the keychain are left
// to the calendar's threads, whose outcome arrives as "calendar:status".
namespace calendar::commands {

using capture_core::calendar::model::Provider;

// calendar_status_get: the status view.
nlohmann::ordered_json status_get(CalendarState& state);

// calendar_connect: refuses ("no OAuth client for this provider in this build", "a sign-in is already
// running", "already connected", "the calendar is still being disconnected") or marks the provider
// connecting and starts "calendar-signin".
std::optional<std::string> connect(CalendarState& state, Provider provider);

// calendar_disconnect: while connecting only asks the sign-in to stop; while disconnecting, nothing
// (that removal still runs). Otherwise marks the provider disconnecting, the account still shown,
// and starts "calendar-forget", which removes the saved connection (the keyring may ask to be
// unlocked first), then drops the connection, its events, the prompter's memory and the picked
// event. A removal that fails puts the status back with the failure as the last error. The system's
// error text when that thread cannot start.
std::optional<std::string> disconnect(CalendarState& state, Provider provider);

// `calendar_disconnect` that removes the saved connection before it returns, waiting for a locked
// keyring to be unlocked until `stop` is set or the keyring's unlock wait passes; for a change of
// company, whose calendar must not outlive it. Nothing to do for a connection that is disconnected
// with no failure noted; refuses while a sign-in or another disconnect runs. The failure text, the
// keyring's reason.
std::optional<std::string> disconnect_now(CalendarState& state, Provider provider, const std::atomic<bool>& stop);

// calendar_settings_set: saves both settings, keeps them only when saved, and tells the UI either way.
std::optional<std::string> settings_set(CalendarState& state, bool prompt_enabled, bool attach_attendees);

// calendar_linked_event: the record of the event the user picked on the card (consumed when a capture
// starts), else of the preferred event, each only while it has not ended, else of the rules' choice;
// null when there is none.
nlohmann::ordered_json linked_event(CalendarState& state, const std::optional<std::string>& prefer, bool at_start);

// calendar_status_get, calendar_connect, calendar_cancel_connect (sets the one cancel flag of the
// whole calendar), calendar_disconnect, calendar_settings_set and calendar_linked_event.
std::vector<router::Command> table();

}  // namespace calendar::commands
