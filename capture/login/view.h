#pragma once

#include <nlohmann/json.hpp>

namespace login {
struct LoginInner;
class LoginState;
}  // namespace login

// What the UI sees of the sign-in: the answer of `login_status_get` and the payload of "login:status".
namespace login::status {

// {"supported", "configured", "status", "name", "email", "reason", "lastError", "address", "direct", "provider",
// "setup"}; "address" is the sign-in page to open by hand while no program could open the browser.
// The status words add "signingOut" (name and email of who is still signed in, while the saved
// sign-in is removed) and "locked" (the keyring kept the saved sign-in unread at start).
nlohmann::ordered_json view_of(const LoginInner& inner);

// Emits "login:status" with the current view, taken under the record's lock and sent after it.
void emit_status(LoginState& state);

}  // namespace login::status
