#pragma once

#include "capture/login/secrets.h"
#include "capture/login/setup.h"
#include "common/result.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace login {
class LoginState;
struct LoginInner;
}

// The writes and removals of the sign-in's keychain entries, each under the keychain gate (taken
// before the record), with the counters that make late work harmless.
namespace login::gate {

// A removal to do: the provider's saved number when it was asked for (nothing without a setup).
struct PendingDelete {
  std::uint64_t saved = 0;
  std::optional<setup::LoginProvider> provider;
};

// What a browser sign-in gave: the user and the refresh token, or the failure text.
struct Signed {
  std::string name;
  std::string email;
  std::string refresh_token;
};
using SignInResult = common::Result<Signed>;

// Saves a successful sign-in in the keychain, then applies the result to the record; whether it was saved.
bool persist_sign_in(LoginState& state, setup::LoginProvider provider, SignInResult result);
// Keeps a refresh token the provider rotated, when the same user of the same session is signed in.
// A locked keyring is unlocked first, waiting until the state ends or the keyring's unlock wait passes.
std::optional<std::string> keep_rotated(LoginState& state, const std::string& email, std::uint64_t session,
                                        const std::string& refresh_token);
// `keep_rotated` on the thread "login-rotate", so that the access token that came with the rotated
// one is handed out at once whatever the keyring does; a failure becomes the last error when
// `report` is set and the same user is still signed in.
void keep_rotated_apart(LoginState& state, const std::string& email, std::uint64_t session,
                        const std::string& refresh_token, bool report);
// Removes the saved sign-in unless a newer one was saved since; counts the pending removal down. A
// locked keyring is unlocked first, waiting until `stop` is set or the keyring's unlock wait passes;
// when it stays locked the entry is noted as left in the keychain.
std::optional<std::string> remove(LoginState& state, const PendingDelete& pending, const std::atomic<bool>& stop);
// Removes the saved sign-in that an earlier removal left in the keychain, if there is one, as
// `remove` does; the failure text.
std::optional<std::string> remove_left(LoginState& state, const std::atomic<bool>& stop);

// Applies a browser sign-in's result to the record: a new session, no cached tokens, and signed in,
// or signed out with the failure as the last error ("cancelled" leaves none).
void apply_sign_in(LoginInner& inner, const SignInResult& result);

// Notes a removal under the locked record (pending_forgets += 1).
PendingDelete note_removal(LoginInner& inner);

}  // namespace login::gate
