#pragma once

#include "capture/login/gate.h"
#include "capture/login/setup.h"

#include <string>

namespace login {
class LoginState;
}

// The browser sign-in on the thread "login-signin".
namespace login::sign_in {

// Binds the loopback listener, opens the provider's page in the browser, waits up to 300 s for the
// code (or a cancel), exchanges it and checks the ID token against the setup.
gate::SignInResult run_sign_in(LoginState& state, const setup::LoginSetup& setup);

// Saves and applies the result, tells the UI, and brings the main window forward when saved.
void finish_sign_in(LoginState& state, setup::LoginProvider provider, gate::SignInResult result);

// "{provider} sent no {what}".
std::string sent_no(setup::LoginProvider provider, const std::string& what);

}  // namespace login::sign_in
