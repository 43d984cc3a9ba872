#pragma once

#include "capture/router/router.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace login {
class LoginState;
}

// Sign-in's commands.
namespace login::commands {

// `login_status_get`: the current view.
nlohmann::ordered_json status_get(LoginState& state);
// `login_sign_in`: starts the browser sign-in; the refusal text, or nothing when it started.
std::optional<std::string> sign_in(LoginState& state);
// `login_sign_out`: signs out and removes the saved sign-in on "login-forget"; the error text when
// that thread could not start.
std::optional<std::string> sign_out(LoginState& state);

// login_status_get, login_sign_in, login_cancel (asks the running browser sign-in to stop) and
// login_sign_out.
std::vector<router::Command> table();

}  // namespace login::commands
