/*
 * Brings a provider from a configured client to regularly refreshed events. take_clients compares
 * the client file with the shared state and hands newly configured providers to a loading thread,
 * which reads the keychain and starts a sync thread for a saved connection. That thread runs
 * sync_once whenever a sync is due, with ensure_access supplying the token. The keychain and the
 * network are used without inner_mutex, so code that comes back from them checks that the
 * connection is still the one it started from before changing it. The syncing flag keeps a
 * provider to one sync thread.
 */
#include "capture/calendar/sync.h"

#include "capture/calendar/client_config.h"
#include "capture/calendar/provider.h"
#include "capture/calendar/secrets.h"
#include "capture/calendar/state.h"
#include "capture/calendar/view.h"

#include <system_error>
#include <tuple>

namespace calendar::sync {
namespace {

using Kind = status::Status::Kind;
using oauth::token::AuthError;
using oauth::token::FetchError;

constexpr std::int64_t kTick = 15;
constexpr std::int64_t kSyncEvery = 300;
constexpr std::int64_t kTokenMargin = 300;

std::string provider_word(Provider provider) { return std::string(capture_core::calendar::model::word_of(provider)); }

common::Err<SyncError> dead(std::string text) { return common::err(SyncError{SyncError::Kind::Dead, std::move(text)}); }
common::Err<SyncError> transient(std::string text) {
  return common::err(SyncError{SyncError::Kind::Transient, std::move(text)});
}

// The connection is still the one a slow step started from.
bool still_connected(const Connection& connection, const std::string& account) {
  return connection.status.kind == Kind::Connected && connection.status.account == account;
}

// Looks at the connection anew on each pass, so a disconnect, a lost client or a dead token ends
// the thread at its next tick.
void run(CalendarState& state, Provider provider) {
  const auto http = state.host().http();
  do {
    std::optional<std::string> account;
    {
      std::lock_guard lock(state.inner_mutex);
      auto& connection = state.inner.connections[provider];
      if (connection.status.kind != Kind::Connected) {
        // Cleared under the same lock as the status test: a sign-in that connects before it keeps
        // this thread going, one that connects after it finds the flag clear and starts a new
        // thread.
        connection.syncing = false;
        return;
      }
      const auto& last = connection.last_sync_at;
      // A failed sync leaves last_sync_at alone, so it is tried again after one tick. After a
      // success at 1000, a pass at 1285 skips and one at 1300 syncs.
      if (!last || state.host().now() - *last >= kSyncEvery) account = connection.status.account;
    }
    if (account) sync_once(state, provider, *account, *http);
  } while (state.host().pause(kTick, state.stop()));
  std::lock_guard lock(state.inner_mutex);
  state.inner.connections[provider].syncing = false;
}

}  // namespace

void start(CalendarState& state) {
  const auto settings = settings::load(state.host());
  {
    std::lock_guard lock(state.inner_mutex);
    state.inner.settings = settings;
  }
  take_clients(state);
}

void take_clients(CalendarState& state) {
  auto clients = client_config::load_clients<Provider>(state.host().app_data());
  std::vector<Provider> gained;
  bool lost = false;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& inner = state.inner;
    for (auto& [provider, connection] : inner.connections) {
      const auto now = clients.find(provider);
      const auto before = inner.clients.find(provider);
      const bool has = now != clients.end();
      const bool had = before != inner.clients.end();
      if (has && had) {
        // A token of another client is of no use with this one: the next sync refreshes it.
        if (now->second != before->second) connection.access.reset();
      } else if (has) {
        // Marked before the loading thread starts, so that a connect in the meantime is refused
        // and read_saved finds the status it expects.
        connection.status = {Kind::Connecting, "", ""};
        connection.last_error.reset();
        gained.push_back(provider);
      } else if (had) {
        // The saved connection stays in the keychain for a client that comes back; a running
        // sign-in ends, and a sync thread at its next tick.
        if (connection.status.kind == Kind::Connecting) state.cancel = true;
        // The sync thread outlives the reset and clears the flag itself; losing the flag here
        // would let a second thread start beside it.
        const bool syncing = connection.syncing;
        connection = Connection{};
        connection.syncing = syncing;
        lost = true;
      }
    }
    inner.clients = std::move(clients);
    if (lost) inner.rebuild_events();
  }
  // With a provider gained, load_saved emits the view once the keychain is read, and that view
  // shows a loss as well.
  if (gained.empty()) {
    if (lost) status::emit_status(state);
    return;
  }
  try {
    state.spawn("calendar-load", [&state, gained] { load_saved(state, gained); });
  } catch (const std::system_error& error) {
    {
      std::lock_guard lock(state.inner_mutex);
      // Without the thread nothing would end the connecting state, so it is ended here with the
      // system's error.
      for (const auto provider : gained) {
        auto& connection = state.inner.connections[provider];
        connection.status = {Kind::Disconnected, "", ""};
        connection.last_error = error.what();
      }
    }
    status::emit_status(state);
  }
}

void load_saved(CalendarState& state, const std::vector<Provider>& providers) {
  read_saved(state, providers, Kind::Connecting);
  status::emit_status(state);
}

void read_saved(CalendarState& state, const std::vector<Provider>& providers, status::Status::Kind from) {
  for (const auto provider : providers) {
    auto saved = secrets::read(state.host().keychain(), provider_word(provider));
    bool start_sync = false;
    {
      std::lock_guard lock(state.inner_mutex);
      auto& connection = state.inner.connections[provider];
      // Unless something else changed the connection while the keyring was read.
      if (connection.status.kind != from || (from == Kind::Disconnected && !connection.unread)) continue;
      // The result when nothing is saved: disconnected without an error. A failure adds its text,
      // a found entry replaces the status.
      connection.status = {Kind::Disconnected, "", ""};
      connection.last_error.reset();
      connection.unread = false;
      if (auto* failure = std::get_if<keychain::Failure>(&saved)) {
        connection.last_error = failure->text;
        // Marks a locked keyring alone for another read; read_again passes over other failures.
        connection.unread = failure->status == keychain::kLocked;
      }
      if (auto* entry = std::get_if<secrets::StoredConnection>(&saved)) {
        connection.status = {Kind::Connected, entry->account, ""};
        start_sync = !std::exchange(connection.syncing, true);
      }
    }
    if (start_sync) spawn_sync(state, provider);
  }
}

void read_again(CalendarState& state) {
  std::vector<Provider> unread;
  {
    std::lock_guard lock(state.inner_mutex);
    for (const auto& [provider, connection] : state.inner.connections) {
      if (connection.status.kind == Kind::Disconnected && connection.unread) unread.push_back(provider);
    }
  }
  if (unread.empty()) return;
  try {
    state.spawn("calendar-load", [&state, unread] {
      // A keyring that is still locked gives the same error again; comparing the views keeps that
      // from being emitted.
      const auto before = status::current_view(state);
      read_saved(state, unread, Kind::Disconnected);
      if (status::current_view(state) != before) status::emit_status(state);
    });
  } catch (const std::system_error&) {
    // The keyring is read again at the next chance (the next start at the latest).
  }
}

void spawn_sync(CalendarState& state, Provider provider) {
  const auto name = "calendar-sync-" + provider_word(provider);
  try {
    state.spawn(name.c_str(), [&state, provider] { run(state, provider); });
  } catch (const std::system_error&) {
    std::lock_guard lock(state.inner_mutex);
    state.inner.connections[provider].syncing = false;
  }
}

common::Result<std::string, SyncError> ensure_access(CalendarState& state, Provider provider,
                                                     const std::string& account, oauth::http::Client& http, bool force) {
  std::optional<oauth::token::OAuthClient> client;
  std::optional<Connection::Access> access;
  {
    std::lock_guard lock(state.inner_mutex);
    if (const auto found = state.inner.clients.find(provider); found != state.inner.clients.end()) client = found->second;
    access = state.inner.connections[provider].access;
  }
  if (!client) return dead("no OAuth client in this build");
  // A token that expires at 4600 is used up to 4299; at 4300 exactly 300 s remain and it is
  // refreshed.
  if (!force && access && access->expires_at - state.host().now() > kTokenMargin) return access->token;

  auto saved = secrets::read(state.host().keychain(), provider_word(provider));
  // A keychain failure may pass, so it is tried again; an entry that is absent needs a new
  // sign-in.
  if (auto* failure = std::get_if<keychain::Failure>(&saved)) return transient(failure->text);
  if (std::holds_alternative<keychain::NotFound>(saved)) return dead("no saved connection in the keychain");
  const auto& entry = std::get<secrets::StoredConnection>(saved);

  auto refreshed = oauth::token::refresh(http, provider::login_config(), *client, entry.refresh_token);
  if (!refreshed) {
    const auto& error = refreshed.error();
    switch (error.kind) {
      case AuthError::Kind::NeedsSignIn: return dead("invalid_grant: " + error.text);
      case AuthError::Kind::ClientRejected: return dead("the OAuth client was rejected: " + error.text);
      case AuthError::Kind::Transient: return transient(error.text);
    }
  }
  const auto& tokens = *refreshed;
  const auto now = state.host().now();
  {
    std::lock_guard lock(state.inner_mutex);
    auto& connection = state.inner.connections[provider];
    // The account may have been disconnected or changed during the refresh, and its token must not
    // be cached for another. The caller still gets the token, and sync_once checks again before it
    // applies anything.
    if (still_connected(connection, account)) {
      connection.access = Connection::Access{tokens.access_token, now + tokens.expires_in};
    }
  }
  return tokens.access_token;
}

void sync_once(CalendarState& state, Provider provider, const std::string& account, oauth::http::Client& http) {
  const std::int64_t t0 = state.host().now();
  const auto unauthorized = [](const auto& events) {
    return !events && events.error().kind == FetchError::Kind::Unauthorized;
  };
  // Wrapped in a lambda so that an error from ensure_access ends the attempt and lands in outcome,
  // not in an early return from sync_once.
  const auto outcome = [&]() -> common::Result<provider::Events, SyncError> {
    auto events = provider::fetch_events(http, ZEMLY_TRY(ensure_access(state, provider, account, http, false)), t0);
    if (unauthorized(events)) {
      // A 401 can mean a token revoked before its time, so the cache is bypassed once; a second
      // 401 counts as dead and not as something to retry.
      events = provider::fetch_events(http, ZEMLY_TRY(ensure_access(state, provider, account, http, true)), t0);
      if (unauthorized(events)) return dead("the provider refused a fresh token");
    }
    if (!events) return transient(events.error().text);
    return std::move(*events);
  }();

  bool changed = false;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& connection = state.inner.connections[provider];
    // Copied before the changes to tell whether the view needs an emit; new events show through
    // last_sync_at.
    const auto noted = std::make_tuple(connection.status, connection.last_error, connection.last_sync_at);
    if (still_connected(connection, account)) {
      if (outcome) {
        connection.events = *outcome;
        connection.last_sync_at = t0;
        connection.last_error.reset();
      } else if (const auto& error = outcome.error(); error.kind == SyncError::Kind::Transient) {
        // The events of the last good sync stay, and so does the connected status.
        connection.last_error = error.text;
      } else {
        // Leaving Connected also ends the sync thread at its next pass.
        connection.status = {Kind::NeedsReconnect, account, error.text};
        connection.events.clear();
        connection.access.reset();
        connection.last_error.reset();
      }
    }
    state.inner.rebuild_events();
    changed = std::tie(connection.status, connection.last_error, connection.last_sync_at) != noted;
  }
  if (changed) status::emit_status(state);
}

}  // namespace calendar::sync
