/*
 * Orders the writes and removals of the saved sign-in and applies their results to the shared
 * state. The gate is held across keychain calls; inner_mutex is taken after it, and only briefly,
 * so the status stays readable while a keyring waits. A removal is noted together with the status
 * change and carried out later by remove, which skips it if a newer sign-in was saved in between.
 */
#include "capture/login/gate.h"

#include "capture/login/state.h"
#include "capture/login/view.h"

#include <system_error>

namespace login::gate {
namespace {

std::size_t index_of(setup::LoginProvider provider) { return provider == setup::LoginProvider::Google ? 0 : 1; }

}  // namespace

void apply_sign_in(LoginInner& inner, const SignInResult& result) {
  // Raised for failures as well, so token requests begun under the earlier session can no longer
  // store their results.
  ++inner.session;
  inner.drop_cache();
  inner.address.reset();
  if (result) {
    inner.status = {status::Status::Kind::SignedIn, result->name, result->email, ""};
    inner.last_error.reset();
    return;
  }
  inner.status = {status::Status::Kind::SignedOut, "", "", ""};
  const auto& text = result.error();
  if (text == "cancelled") {
    inner.last_error.reset();
  } else {
    inner.last_error = text;
  }
}

bool persist_sign_in(LoginState& state, setup::LoginProvider provider, SignInResult result) {
  std::lock_guard gate(state.gate);
  bool saved = false;
  // Cancelled (or signed out) after the browser came back: nothing is saved.
  if (result && state.cancel) result = common::err(std::string("cancelled"));
  if (result) {
    // The write comes before the status change: a sign-in that can't be saved is shown as failed,
    // with the write's error as its text.
    const secrets::StoredLogin login{result->email, result->name, result->refresh_token};
    // A cancel or a sign-out also ends a write that waits for the keyring to be unlocked.
    if (auto failure = secrets::write_at(state.host().keychain(), secrets::account_of(provider), login, state.cancel)) {
      result = common::err(failure->text);
    } else {
      saved = true;
    }
  }
  std::lock_guard lock(state.inner_mutex);
  apply_sign_in(state.inner, result);
  if (saved) ++state.inner.saved[index_of(provider)];
  return saved;
}

std::optional<std::string> keep_rotated(LoginState& state, const std::string& email, std::uint64_t session,
                                        const std::string& refresh_token) {
  std::lock_guard gate(state.gate);
  std::unique_lock lock(state.inner_mutex);
  const auto& status = state.inner.status;
  // Checked under the gate, since a sign-out or another sign-in may have come first; writing then
  // would bring back an entry that was removed or replaced.
  if (status.kind != status::Status::Kind::SignedIn || status.email != email || state.inner.session != session) {
    return std::nullopt;
  }
  // A later rotation is on its way to the keychain: this one is spent.
  if (state.inner.rotated && *state.inner.rotated != refresh_token) return std::nullopt;
  const auto* setup = state.inner.login_setup();
  if (!setup) return "Import the setup files first";
  const secrets::StoredLogin login{email, status.name, refresh_token};
  const auto provider = setup->provider;
  // Released before the write, which may wait for the keyring; the gate still keeps other writes
  // and removals out.
  lock.unlock();
  if (auto failure = secrets::write_at(state.host().keychain(), secrets::account_of(provider), login, state.ending)) {
    return failure->text;
  }
  return std::nullopt;
}

void keep_rotated_apart(LoginState& state, const std::string& email, std::uint64_t session,
                        const std::string& refresh_token, bool report) {
  {
    std::lock_guard lock(state.inner_mutex);
    if (state.inner.session != session) return;
    // Set before the thread starts, so a refresh that comes before the write is done already uses
    // the new token.
    state.inner.rotated = refresh_token;
  }
  const auto keep = [&state, email, session, refresh_token, report] {
    const auto failed = keep_rotated(state, email, session, refresh_token);
    {
      std::lock_guard lock(state.inner_mutex);
      auto& inner = state.inner;
      // Kept: the keychain has it now, unless a later rotation is still on its way there.
      if (!failed && inner.rotated == refresh_token) inner.rotated.reset();
      const auto& status = inner.status;
      if (!failed || !report || status.kind != status::Status::Kind::SignedIn || status.email != email) return;
      inner.last_error = *failed;
    }
    status::emit_status(state);
  };
  try {
    state.spawn("login-rotate", keep);
  } catch (const std::system_error&) {
    // Without a thread the write runs on the caller's, so the rotated token is still saved, at the
    // price of blocking.
    keep();
  }
}

PendingDelete note_removal(LoginInner& inner) {
  // Counted even when no setup is loaded. Each note needs one call to remove, which lowers the
  // count again, or the caller must lower it itself if that call can't be made.
  ++inner.pending_forgets;
  const auto* setup = inner.login_setup();
  if (!setup) return {0, std::nullopt};
  return {inner.saved[index_of(setup->provider)], setup->provider};
}

std::optional<std::string> remove(LoginState& state, const PendingDelete& pending, const std::atomic<bool>& stop) {
  std::optional<std::string> result;
  bool left = false;
  {
    std::lock_guard gate(state.gate);
    if (!pending.provider) {
      result = "Import the setup files first";
    } else {
      bool newer = false;
      {
        std::lock_guard lock(state.inner_mutex);
        // If the note was taken at 2 and a new sign-in has since been saved, the count is 3 and
        // the entry now belongs to that sign-in, so it is left in place.
        newer = state.inner.saved[index_of(*pending.provider)] != pending.saved;
      }
      if (!newer) {
        if (auto failure = secrets::delete_login(state.host().keychain(), *pending.provider, stop)) {
          result = failure->text;
          left = true;
        }
      }
    }
  }
  std::lock_guard lock(state.inner_mutex);
  if (state.inner.pending_forgets > 0) --state.inner.pending_forgets;
  // Remembers the provider whose entry could not be deleted, for remove_left to try again; success
  // or a newer entry clears it. Without a provider the earlier value stays.
  if (pending.provider) state.inner.unremoved = left ? pending.provider : std::nullopt;
  return result;
}

std::optional<std::string> remove_left(LoginState& state, const std::atomic<bool>& stop) {
  PendingDelete pending;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& inner = state.inner;
    if (!inner.unremoved) return std::nullopt;
    ++inner.pending_forgets;
    // Uses the provider recorded at the failure, not that of the setup loaded now, and the current
    // count, so only a sign-in saved from here on stops the removal.
    pending = {inner.saved[index_of(*inner.unremoved)], inner.unremoved};
  }
  return remove(state, pending, stop);
}

}  // namespace login::gate
