#pragma once

#include <mutex>

namespace login {
class LoginState;
}

// Loading the setup and the saved sign-in: at start and after new setup files are imported.
namespace login::load {

// Reloads at start-up.
void start(LoginState& state);

// Derives the setup again under the locked record (taken over and released here), starts a new
// session without cached tokens, then reads the saved sign-in on the thread "login-load".
void reload_under(LoginState& state, std::unique_lock<std::mutex> locked);

}  // namespace login::load
