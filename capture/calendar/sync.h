#pragma once

#include "capture/calendar/status.h"
#include "capture/oauth/http.h"
#include "capture-core/calendar/model.h"
#include "common/result.h"

#include <string>
#include <vector>

namespace calendar {
class CalendarState;
}

// The calendar's start-up and the sync thread that keeps a connected provider's events fresh.
namespace calendar::sync {

using capture_core::calendar::model::Provider;

// Why a sync got no events: Dead needs a new sign-in; Transient is tried again at the next tick.
struct SyncError {
  enum class Kind { Dead, Transient };
  Kind kind = Kind::Transient;
  std::string text;
  bool operator==(const SyncError&) const = default;
};

// Reads the settings, then takes the OAuth clients (take_clients).
void start(CalendarState& state);

// Takes the OAuth clients of "oauth-clients.json" as the file is now: at start-up, and after a setup
// import wrote a new one. A provider that gains a client is marked connecting and the thread
// "calendar-load" restores its saved connection (and emits the view); one that loses its client is
// unavailable, without events (the view is emitted); one whose client changed drops its cached token.
void take_clients(CalendarState& state);

// The body of "calendar-load": reads each provider's saved connection and makes it connected (with
// its sync thread) or disconnected; then emits the view once.
void load_saved(CalendarState& state, const std::vector<Provider>& providers);

// Reads each provider's saved connection whose status is still `from` (Disconnected: only one that
// a locked keyring kept unread) and makes it connected (with its sync thread) or disconnected, the
// keyring's failure as the last error; emits nothing.
void read_saved(CalendarState& state, const std::vector<Provider>& providers, status::Status::Kind from);

// For a keyring unlocked meanwhile: on the thread "calendar-load", reads again each saved connection
// that a locked keyring kept unread, and emits the view when that changed it. Never prompts.
void read_again(CalendarState& state);

// Starts the thread "calendar-sync-<provider>" (the caller has set `syncing`); when the system
// refuses the thread, `syncing` is cleared again.
void spawn_sync(CalendarState& state, Provider provider);

// A bearer token for the provider's API: the cached one while more than 300 s of it remain (unless
// forced), else a refresh with the saved refresh token, cached when the connection is still the one
// of `account`.
common::Result<std::string, SyncError> ensure_access(CalendarState& state, Provider provider,
                                                     const std::string& account, oauth::http::Client& http, bool force);

// One sync: a token, the events (one forced refresh and one more try after a 401), the outcome applied
// if the connection is still the one of `account`, the snapshot rebuilt, the view emitted on change.
void sync_once(CalendarState& state, Provider provider, const std::string& account, oauth::http::Client& http);

}  // namespace calendar::sync
