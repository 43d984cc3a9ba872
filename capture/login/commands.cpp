#include "capture/login/commands.h"

#include "capture/login/gate.h"
#include "capture/login/sign_in.h"
#include "capture/login/state.h"
#include "capture/login/view.h"

#include <cstdint>
#include <system_error>

namespace login::commands {
namespace {

using Kind = status::Status::Kind;

// A sign-out under way: the removal to do, and the status it replaced, which comes back when the
// saved sign-in could not be removed (the next start would sign the user in again).
struct Leaving {
  gate::PendingDelete pending;
  status::Status before;
  std::uint64_t session = 0;
};

// Ends a sign-out of this session that is still shown as under way: signed out, or back to what it was.
void settle(LoginInner& inner, const Leaving& leaving, bool removed) {
  if (inner.session != leaving.session || inner.status.kind != Kind::SigningOut) return;
  inner.status = removed ? status::Status{Kind::SignedOut, "", "", ""} : leaving.before;
}

// The thread "login-forget": a locked keyring is unlocked by the user first, and a removal that did
// not happen is shown as the last error.
void forget(LoginState& state, const Leaving& leaving) {
  const auto error = gate::remove(state, leaving.pending, state.ending);
  {
    std::lock_guard lock(state.inner_mutex);
    settle(state.inner, leaving, !error);
    if (error) {
      state.inner.last_error =
          "The sign-out could not be completed: the sign-in is still saved on this computer (" + *error + ")";
    }
  }
  status::emit_status(state);
}

}  // namespace

nlohmann::ordered_json status_get(LoginState& state) {
  std::lock_guard lock(state.inner_mutex);
  return status::view_of(state.inner);
}

std::optional<std::string> sign_in(LoginState& state) {
  std::optional<setup::LoginSetup> setup;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& inner = state.inner;
    if (!inner.login_setup()) return "Import the setup files first";
    switch (inner.status.kind) {
      case Kind::Unavailable: return "unsupported";
      case Kind::Loading: return "still reading the saved sign-in";
      case Kind::SigningIn: return "a sign-in is already running";
      case Kind::SignedIn:
      case Kind::Locked: return "already signed in";
      case Kind::SigningOut: return "still signing out";
      case Kind::SignedOut:
      case Kind::NeedsSignIn: break;
    }
    inner.status = {Kind::SigningIn, "", "", ""};
    inner.last_error.reset();
    state.cancel = false;
    setup = *inner.login_setup();
  }
  status::emit_status(state);
  state.spawn("login-signin", [&state, setup = std::move(*setup)] {
    sign_in::finish_sign_in(state, setup.provider, sign_in::run_sign_in(state, setup));
  });
  return std::nullopt;
}

std::optional<std::string> sign_out(LoginState& state) {
  Leaving leaving;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& inner = state.inner;
    const auto kind = inner.status.kind;
    if (kind == Kind::Unavailable || kind == Kind::Loading || kind == Kind::SigningIn) {
      state.cancel = true;
      return std::nullopt;
    }
    // The removal asked for earlier still runs (it may wait for the keyring's unlock prompt).
    if (kind == Kind::SigningOut) return std::nullopt;
    leaving.before = inner.status;
    leaving.session = inner.session;
    // Who is signed in stays on the screen until the saved sign-in is really gone.
    if (kind != Kind::SignedOut) inner.status = {Kind::SigningOut, inner.status.name, inner.status.email, ""};
    inner.last_error.reset();
    leaving.pending = gate::note_removal(inner);
  }
  status::emit_status(state);
  try {
    state.spawn("login-forget", [&state, leaving] { forget(state, leaving); });
  } catch (const std::system_error& error) {
    {
      std::lock_guard lock(state.inner_mutex);
      if (state.inner.pending_forgets > 0) --state.inner.pending_forgets;
      settle(state.inner, leaving, false);
    }
    status::emit_status(state);
    return error.what();
  }
  return std::nullopt;
}

std::vector<router::Command> table() {
  using router::Runs;
  using router::Windows;
  const auto state = [](const router::Call& call) -> LoginState& { return call.context.app->state<LoginState>(); };
  // Null, or the failure sentence.
  const auto answer = [](const std::optional<std::string>& error) -> webshell::Response {
    if (error) return webshell::Error{*error};
    return nlohmann::json(nullptr);
  };
  return {
      {"login_status_get", {}, Runs::AtOnce, Windows::Any,
       [state](router::Call call, webshell::Reply reply) { reply(status_get(state(call))); }},
      {"login_sign_in", {}, Runs::AtOnce, Windows::Any,
       [state, answer](router::Call call, webshell::Reply reply) { reply(answer(sign_in(state(call)))); }},
      {"login_cancel", {}, Runs::AtOnce, Windows::Any,
       [state](router::Call call, webshell::Reply reply) {
         state(call).cancel = true;
         reply(nullptr);
       }},
      {"login_sign_out", {}, Runs::AtOnce, Windows::Any,
       [state, answer](router::Call call, webshell::Reply reply) { reply(answer(sign_out(state(call)))); }},
  };
}

}  // namespace login::commands
