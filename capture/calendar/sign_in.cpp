/*
 * Signs a user in through the browser in two halves. run_sign_in goes from a bound listener to the
 * authorization page, the code, the tokens and the account, stopping at the first failure with its
 * text; what it changes in the shared connection is the page's address, when no browser opens.
 * finish_sign_in takes that result, writes the refresh token to the keychain and then turns the
 * connection to connected or disconnected under inner_mutex. The view, the sync thread and the
 * main window follow once the lock is released.
 */
#include "capture/calendar/sign_in.h"

#include "capture/calendar/provider.h"
#include "capture/calendar/secrets.h"
#include "capture/calendar/state.h"
#include "capture/calendar/sync.h"
#include "capture/calendar/view.h"
#include "capture/oauth/pkce.h"

#include <chrono>

namespace calendar::sign_in {
namespace {

using oauth::token::AuthError;
using Kind = status::Status::Kind;

constexpr std::chrono::seconds kBrowserWait{300};
// finish_sign_in tells a cancel from a failure by this exact text, so it has to match the error
// open_and_wait ends with when the cancel flag is set.
constexpr char kCancelled[] = "cancelled";

// The Rust-like debug form the failure of the account lookup is reported in.
std::string debug_form(const oauth::token::FetchError& error) {
  if (error.kind == oauth::token::FetchError::Kind::Unauthorized) return "Unauthorized";
  std::string quoted;
  for (const char c : error.text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Transient(\"" + quoted + "\")";
}

std::string exchange_failure(const AuthError& error) {
  switch (error.kind) {
    case AuthError::Kind::NeedsSignIn: return "the provider refused the code: " + error.text;
    case AuthError::Kind::ClientRejected: return "the OAuth client was rejected: " + error.text;
    case AuthError::Kind::Transient: break;
  }
  return error.text;
}

// No program could open the browser: the page's address is shown for the user to open by hand,
// and the connect waits for the browser all the same.
void show_address(CalendarState& state, const std::string& url) {
  {
    std::lock_guard lock(state.inner_mutex);
    state.inner.connections[Provider::Google].address = url;
  }
  status::emit_status(state);
}

}  // namespace

oauth::loopback::LoopbackPages pages() {
  return {oauth::loopback::page("Zemly is connected to your calendar. You can close this tab and go back to Zemly."),
          oauth::loopback::page("Zemly was not connected. You can close this tab.")};
}

SignInResult run_sign_in(CalendarState& state, const oauth::token::OAuthClient& client) {
  // Bound before the address is built, because the redirect URI names the listener's port; the
  // same URI goes into the code exchange, where OAuth requires it to match.
  auto bound = oauth::loopback::Loopback::bind(pages());
  if (!bound) return common::err(bound.error().text);
  auto& listener = *bound;
  const auto redirect = listener.redirect_uri();

  // The address carries just the challenge derived from the verifier; the verifier itself is sent
  // with the code in the exchange.
  const auto generated = oauth::pkce::generate();
  if (!generated) return common::err(generated.error().text);
  const auto& pair = *generated;
  const auto config = provider::login_config();
  const auto url =
      oauth::token::auth_url(config, client.id, redirect, oauth::pkce::challenge_for(pair.verifier), pair.state);
  const auto open = [&state, &url](const std::atomic<bool>& ended) {
    if (state.host().open_browser(url, ended)) show_address(state, url);
  };
  auto code = listener.open_and_wait(open, pair.state, state.cancel, std::chrono::steady_clock::now() + kBrowserWait);
  if (!code) return common::err(code.error().text);

  const auto http = state.host().http();
  auto tokens = oauth::token::exchange_code(*http, config, client, *code, pair.verifier, redirect);
  if (!tokens) return common::err(exchange_failure(tokens.error()));
  auto& answer = *tokens;

  auto account = provider::account(*http, answer.access_token);
  if (!account) return common::err("calendar: " + debug_form(account.error()));
  return Success{std::move(answer), std::move(*account)};
}

void finish_sign_in(CalendarState& state, SignInResult result) {
  // Checked first: the write below dereferences the refresh token, and without one no access token
  // could be renewed later.
  if (result && !result->tokens.refresh_token) result = common::err(std::string("the provider sent no refresh token"));
  if (result) {
    const secrets::StoredConnection saved{result->account, *result->tokens.refresh_token};
    // A cancel also ends a write that waits for the keyring to be unlocked.
    if (auto failed = secrets::write(state.host().keychain(), "google", saved, state.cancel)) {
      result = common::err(failed->text);
    }
  }
  const auto now = state.host().now();
  bool start_sync = false;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& connection = state.inner.connections[Provider::Google];
    connection.address.reset();
    if (result) {
      connection.status = {Kind::Connected, result->account, ""};
      connection.access = Connection::Access{result->tokens.access_token, now + result->tokens.expires_in};
      connection.last_error.reset();
      // With no last sync, the sync thread's first pass finds a sync due at once.
      connection.last_sync_at.reset();
      // A thread left from an earlier connection is still marked as syncing; it picks up this
      // connection at its next tick, and no second one is started.
      start_sync = !std::exchange(connection.syncing, true);
    } else {
      const auto& text = result.error();
      connection.status = {Kind::Disconnected, "", ""};
      connection.last_error = text == kCancelled ? std::nullopt : std::optional<std::string>(text);
    }
  }
  status::emit_status(state);
  if (start_sync) sync::spawn_sync(state, Provider::Google);
  if (result) state.host().show_main();
}

}  // namespace calendar::sign_in
