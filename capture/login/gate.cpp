#include "capture/login/gate.h"

#include "capture/login/state.h"

namespace login::gate {
namespace {

std::size_t index_of(setup::LoginProvider provider) { return provider == setup::LoginProvider::Google ? 0 : 1; }

}  // namespace

void apply_sign_in(LoginInner& inner, const SignInResult& result) {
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
  if (status.kind != status::Status::Kind::SignedIn || status.email != email || state.inner.session != session) {
    return std::nullopt;
  }
  const auto* setup = state.inner.login_setup();
  if (!setup) return "Import the setup files first";
  const secrets::StoredLogin login{email, status.name, refresh_token};
  const auto provider = setup->provider;
  lock.unlock();
  if (auto failure = secrets::write_at(state.host().keychain(), secrets::account_of(provider), login, keychain::kNoStop)) {
    return failure->text;
  }
  return std::nullopt;
}

PendingDelete note_removal(LoginInner& inner) {
  ++inner.pending_forgets;
  const auto* setup = inner.login_setup();
  if (!setup) return {0, std::nullopt};
  return {inner.saved[index_of(setup->provider)], setup->provider};
}

std::optional<std::string> remove(LoginState& state, const PendingDelete& pending) {
  std::optional<std::string> result;
  {
    std::lock_guard gate(state.gate);
    if (!pending.provider) {
      result = "Import the setup files first";
    } else {
      bool newer = false;
      {
        std::lock_guard lock(state.inner_mutex);
        newer = state.inner.saved[index_of(*pending.provider)] != pending.saved;
      }
      if (!newer) {
        if (auto failure = secrets::delete_login(state.host().keychain(), *pending.provider)) result = failure->text;
      }
    }
  }
  std::lock_guard lock(state.inner_mutex);
  if (state.inner.pending_forgets > 0) --state.inner.pending_forgets;
  return result;
}

}  // namespace login::gate
