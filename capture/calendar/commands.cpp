/*
 * Carries out the calendar's commands: connecting, disconnecting, saving settings and choosing the
 * event a recording is linked to. A connection's status acts as the guard: a command checks and
 * changes it under inner_mutex, releases the lock, tells the UI, and leaves the slow work to a
 * thread or, in disconnect_now, to the caller's own. When that work ends, the status is looked at
 * again, since it may have changed meanwhile. The table at the end binds these functions to
 * command names and turns an optional error text into a reply.
 */
#include "capture/calendar/commands.h"

#include "capture/calendar/record.h"
#include "capture/calendar/secrets.h"
#include "capture/calendar/sign_in.h"
#include "capture/calendar/state.h"
#include "capture/calendar/sync.h"
#include "capture/calendar/view.h"
#include "capture-core/calendar/rules.h"

#include <algorithm>
#include <system_error>

namespace calendar::commands {
namespace {

using Kind = status::Status::Kind;

std::string provider_word(Provider provider) { return std::string(capture_core::calendar::model::word_of(provider)); }

// The first event of the snapshot with this id that has not ended.
const CalendarEvent* open_event(const std::vector<CalendarEvent>& events, const std::string& id, std::int64_t now) {
  // An event that ends exactly now counts as ended: with now 1000, an end of 1000 is passed over
  // and 1001 is taken. The pointer answered points into the caller's vector, so that must outlive
  // it.
  const auto found = std::find_if(events.begin(), events.end(),
                                  [&](const CalendarEvent& event) { return event.id == id && event.end > now; });
  return found == events.end() ? nullptr : &*found;
}

// Forgets the connection in memory: its events, the prompter's memory and the picked event.
void drop(CalendarState& state, Connection& connection) {
  // The caller holds inner_mutex. The prompter and the picked event are not touched here;
  // after_drop clears them once that lock is released.
  connection.status = {Kind::Disconnected, "", ""};
  connection.access.reset();
  connection.last_sync_at.reset();
  connection.last_error.reset();
  connection.unread = false;
  connection.events.clear();
  // Comes after the clear, so that the rebuilt list no longer draws on this connection's events.
  state.inner.rebuild_events();
}

// Empties the prompter and the picked event of a dropped connection, and tells the UI.
void after_drop(CalendarState& state) {
  {
    std::lock_guard lock(state.prompter_mutex);
    state.prompter = {};
  }
  state.set_picked(std::nullopt);
  status::emit_status(state);
}

// Marks the connection as being disconnected: who it is stays on the screen, and its events stay,
// until the saved connection is really gone. Answers the status it replaced.
status::Status leave(Connection& connection) {
  // The caller holds inner_mutex and keeps the answer, which is needed to put the status back if
  // the removal fails.
  auto before = connection.status;
  connection.status = {Kind::Disconnecting, before.account, ""};
  connection.last_error.reset();
  connection.unread = false;
  return before;
}

// Removes the saved connection, a locked keyring unlocked by the user first, then forgets the
// connection; a removal that failed puts back the status before it (the next start would connect
// again), with the failure as the last error, and answers its text.
std::optional<std::string> forget(CalendarState& state, Provider provider, const status::Status& before,
                                  const std::atomic<bool>& stop) {
  // Runs without inner_mutex, because the wait for the user to unlock the keyring can be long and
  // other commands need the lock.
  const auto failed = secrets::remove(state.host().keychain(), provider_word(provider), stop);
  bool resync = false;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& connection = state.inner.connections[provider];
    // Unless a change of clients took the connection meanwhile.
    if (connection.status.kind == Kind::Disconnecting) {
      if (!failed) {
        drop(state, connection);
      } else {
        connection.status = before;
        connection.last_error =
            "The disconnect could not be completed: the connection is still saved on this computer (" + failed->text + ")";
        // Only a connection that was Connected syncs again. The exchange claims the syncing flag
        // under the lock: if it was already true, resync stays false and no second sync starts.
        resync = before.kind == Kind::Connected && !std::exchange(connection.syncing, true);
      }
    }
  }
  if (!failed) {
    after_drop(state);
    return std::nullopt;
  }
  status::emit_status(state);
  // The thread is started after the lock is released, with the syncing flag already set for it.
  if (resync) sync::spawn_sync(state, provider);
  return failed->text;
}

}  // namespace

nlohmann::ordered_json status_get(CalendarState& state) { return status::current_view(state); }

std::optional<std::string> connect(CalendarState& state, Provider provider) {
  // A copy, so the sign-in thread does not depend on the clients map, which may change after the
  // lock is released.
  oauth::token::OAuthClient client;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& inner = state.inner;
    const auto found = inner.clients.find(provider);
    if (found == inner.clients.end()) return "no OAuth client for this provider in this build";
    // Looks at the connections of all providers, not just this one, since they share the single
    // cancel flag.
    if (std::any_of(inner.connections.begin(), inner.connections.end(),
                    [](const auto& entry) { return entry.second.status.kind == Kind::Connecting; })) {
      return "a sign-in is already running";
    }
    auto& connection = inner.connections[provider];
    if (connection.status.kind == Kind::Connected) return "already connected";
    if (connection.status.kind == Kind::Disconnecting) return "the calendar is still being disconnected";
    // Set in the same locked section as the checks, so a second connect arriving now finds a
    // sign-in running.
    connection.status = {Kind::Connecting, "", ""};
    connection.last_error.reset();
    connection.unread = false;
    client = found->second;
  }
  // A cancel from earlier stays set until here; it is cleared before the thread starts so that it
  // does not end the new sign-in.
  state.cancel = false;
  status::emit_status(state);
  try {
    state.spawn("calendar-signin", [&state, client] {
      sign_in::finish_sign_in(state, sign_in::run_sign_in(state, client));
    });
  } catch (const std::system_error& error) {
    // No thread could be started, but the status already says Connecting. The error goes through
    // the same ending as a failed sign-in, and connect itself still answers no error.
    sign_in::finish_sign_in(state, common::err(std::string(error.what())));
  }
  return std::nullopt;
}

std::optional<std::string> disconnect(CalendarState& state, Provider provider) {
  status::Status before;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& connection = state.inner.connections[provider];
    // While a sign-in runs there is no finished connection to remove, so the disconnect becomes a
    // cancel and the sign-in thread does the rest.
    if (connection.status.kind == Kind::Connecting) {
      state.cancel = true;
      return std::nullopt;
    }
    // The removal asked for earlier still runs (it may wait for the keyring's unlock prompt).
    if (connection.status.kind == Kind::Disconnecting) return std::nullopt;
    before = leave(connection);
  }
  status::emit_status(state);
  try {
    // The text forget answers is dropped here; a failed removal reaches the user as the
    // connection's last error in the status. The command has replied by then.
    state.spawn("calendar-forget", [&state, provider, before] { forget(state, provider, before, keychain::kNoStop); });
  } catch (const std::system_error& error) {
    {
      std::lock_guard lock(state.inner_mutex);
      auto& connection = state.inner.connections[provider];
      // Puts the old status back only if it is still Disconnecting, so a change made since the
      // lock was released is kept.
      if (connection.status.kind == Kind::Disconnecting) connection.status = before;
    }
    status::emit_status(state);
    return error.what();
  }
  return std::nullopt;
}

// Unlike disconnect, this removes on the calling thread and answers the real outcome, so it may
// block until the keyring responds or stop is set. A running sign-in is refused here, not
// cancelled.
std::optional<std::string> disconnect_now(CalendarState& state, Provider provider, const std::atomic<bool>& stop) {
  status::Status before;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& connection = state.inner.connections[provider];
    if (connection.status.kind == Kind::Connecting) return "Cancel the calendar connection first";
    if (connection.status.kind == Kind::Disconnecting) return "the calendar is still being disconnected";
    // Disconnected without a failure: nothing is saved (a failed load or removal may have left it).
    if (connection.status.kind == Kind::Disconnected && !connection.last_error) return std::nullopt;
    before = leave(connection);
  }
  status::emit_status(state);
  return forget(state, provider, before, stop);
}

std::optional<std::string> settings_set(CalendarState& state, bool prompt_enabled, bool attach_attendees) {
  const settings::CalendarSettings wanted{prompt_enabled, attach_attendees};
  // Saved first and copied to memory only on success, so a failed save leaves the old settings in
  // use. The status is sent either way, which lets the UI show what really applies.
  auto failed = settings::save(state.host(), wanted);
  if (!failed) {
    std::lock_guard lock(state.inner_mutex);
    state.inner.settings = wanted;
  }
  status::emit_status(state);
  return failed;
}

nlohmann::ordered_json linked_event(CalendarState& state, const std::optional<std::string>& prefer, bool at_start) {
  // Keep this snapshot until the record is made, because event points into it.
  const auto events = state.events();
  const auto picked = state.picked_for(at_start);
  bool attach = false;
  {
    std::lock_guard lock(state.inner_mutex);
    attach = state.inner.settings.attach_attendees;
  }
  const auto now = state.host().now();
  // The order of choice is the picked event, then the preferred one, then the one the rules link.
  // An id that is unknown or whose event has ended falls through to the next choice; when nothing
  // is left the answer is null.
  const CalendarEvent* event = picked ? open_event(*events, *picked, now) : nullptr;
  if (!event && prefer) event = open_event(*events, *prefer, now);
  if (!event) event = capture_core::calendar::rules::linked(*events, now);
  if (!event) return nullptr;
  return record::record_of(*event, attach);
}

std::vector<router::Command> table() {
  using router::Runs;
  using router::Windows;
  using router::args::ArgType;
  // The state is looked up at each call, so the table can be built before the state is registered.
  const auto state = [](const router::Call& call) -> CalendarState& { return call.context.app->state<CalendarState>(); };
  // The router's answers are plain JSON; the view and the record keep their keys by name.
  const auto plain = [](const nlohmann::ordered_json& value) { return nlohmann::json::parse(value.dump()); };
  const auto answer = [](const std::optional<std::string>& error) -> webshell::Response {
    if (error) return webshell::Error{*error};
    return nlohmann::json(nullptr);
  };
  // This argument only lets the router refuse a wrong provider; the handlers do not read it and
  // name Google themselves.
  const std::vector<router::args::ArgSpec> provider{{"provider", ArgType::Provider}};
  return {
      {"calendar_status_get", {}, Runs::AtOnce, Windows::Any,
       [state, plain](router::Call call, webshell::Reply reply) { reply(plain(status_get(state(call)))); }},
      {"calendar_connect", provider, Runs::AtOnce, Windows::Any,
       [state, answer](router::Call call, webshell::Reply reply) {
         reply(answer(connect(state(call), Provider::Google)));
       }},
      {"calendar_cancel_connect", provider, Runs::AtOnce, Windows::Any,
       [state](router::Call call, webshell::Reply reply) {
         // Sets the flag even when no sign-in runs; the next connect clears it.
         state(call).cancel = true;
         reply(nullptr);
       }},
      {"calendar_disconnect", provider, Runs::AtOnce, Windows::Any,
       [state, answer](router::Call call, webshell::Reply reply) {
         reply(answer(disconnect(state(call), Provider::Google)));
       }},
      {"calendar_settings_set", {{"promptEnabled", ArgType::Bool}, {"attachAttendees", ArgType::Bool}}, Runs::AtOnce,
       Windows::Any,
       [state, answer](router::Call call, webshell::Reply reply) {
         reply(answer(settings_set(state(call), call.args.flag("promptEnabled"), call.args.flag("attachAttendees"))));
       }},
      {"calendar_linked_event", {{"prefer", ArgType::OptionalText}, {"atStart", ArgType::Bool}}, Runs::AtOnce,
       Windows::Any,
       [state, plain](router::Call call, webshell::Reply reply) {
         reply(plain(linked_event(state(call), call.args.optional_text("prefer"), call.args.flag("atStart"))));
       }},
  };
}

}  // namespace calendar::commands
