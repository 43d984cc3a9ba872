/*
 * Turns the calendar state into the JSON the settings UI reads and sends it to the host. view_of
 * walks the connections of a locked Inner and builds one entry for each; current_view takes the
 * lock around it, and emit_status passes the finished text on. Account, reason and address are
 * null unless the status kind calls for them, so values left in a connection from an earlier state
 * stay hidden.
 */
#include "capture/calendar/view.h"

#include "capture/calendar/state.h"

namespace calendar::status {
namespace {

using nlohmann::ordered_json;
using Kind = Status::Kind;

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json provider_view(Provider provider, const Connection& connection, bool configured) {
  const auto& status = connection.status;
  const bool has_account =
      status.kind == Kind::Connected || status.kind == Kind::NeedsReconnect || status.kind == Kind::Disconnecting;
  ordered_json view;
  view["provider"] = capture_core::calendar::model::word_of(provider);
  view["label"] = "Google Calendar";
  view["configured"] = configured;
  view["status"] = word_of(status.kind);
  view["account"] = has_account ? ordered_json(status.account) : ordered_json(nullptr);
  view["reason"] = status.kind == Kind::NeedsReconnect ? ordered_json(status.reason) : ordered_json(nullptr);
  view["lastSyncAt"] = or_null(connection.last_sync_at);
  view["lastError"] = or_null(connection.last_error);
  view["address"] = status.kind == Kind::Connecting ? or_null(connection.address) : ordered_json(nullptr);
  return view;
}

}  // namespace

const char* word_of(Status::Kind kind) {
  switch (kind) {
    case Kind::Unavailable: return "unavailable";
    case Kind::Disconnected: return "disconnected";
    case Kind::Connecting: return "connecting";
    case Kind::Connected: return "connected";
    case Kind::NeedsReconnect: return "needsReconnect";
    case Kind::Disconnecting: return "disconnecting";
  }
  // Reached by a kind with no case above; the switch has no default, so a compiler can warn when a
  // new kind lacks a word.
  return "unavailable";
}

ordered_json view_of(const Inner& inner) {
  ordered_json providers = ordered_json::array();
  for (const auto& [provider, connection] : inner.connections) {
    providers.push_back(provider_view(provider, connection, inner.clients.contains(provider)));
  }
  ordered_json view;
  view["supported"] = true;
  view["promptEnabled"] = inner.settings.prompt_enabled;
  view["attachAttendees"] = inner.settings.attach_attendees;
  view["providers"] = std::move(providers);
  return view;
}

ordered_json current_view(CalendarState& state) {
  std::lock_guard lock(state.inner_mutex);
  return view_of(state.inner);
}

// current_view has released the lock by the time the host is called, so a host that reads the
// state again does not deadlock.
void emit_status(CalendarState& state) { state.host().emit_status(current_view(state).dump()); }

}  // namespace calendar::status
