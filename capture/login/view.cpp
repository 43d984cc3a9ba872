/*
 * Turns the login record into the JSON for the UI and sends it through the host. view_of works on
 * the record it is handed and takes no lock; emit_status locks the shared record around it and
 * passes the finished text on. The status kind decides which of the name, email, reason and
 * address go out, so a text left over from an earlier status comes out as null.
 */
#include "capture/login/view.h"

#include "capture/login/state.h"

namespace login::status {
namespace {

const char* word(Status::Kind kind) {
  switch (kind) {
    case Status::Kind::Unavailable: return "unavailable";
    case Status::Kind::SignedOut: return "signedOut";
    case Status::Kind::Loading: return "loading";
    case Status::Kind::SigningIn: return "signingIn";
    case Status::Kind::SignedIn: return "signedIn";
    case Status::Kind::NeedsSignIn: return "needsSignIn";
    case Status::Kind::SigningOut: return "signingOut";
    case Status::Kind::Locked: return "locked";
  }
  // The switch has no default, so a compiler can warn about a kind without a word; this line
  // serves values outside the list.
  return "unavailable";
}

// `text` is evaluated even when `present` is false, hence the value_or("") in the callers.
nlohmann::ordered_json text_or_null(bool present, const std::string& text) {
  return present ? nlohmann::ordered_json(text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json view_of(const LoginInner& inner) {
  using Kind = Status::Kind;
  const auto& status = inner.status;
  const auto* setup = inner.login_setup();
  nlohmann::ordered_json view;
  view["supported"] = true;
  view["configured"] = setup != nullptr;
  view["status"] = word(status.kind);
  // A sign-out shows who is signed in until the saved sign-in is gone.
  const bool leaving = status.kind == Kind::SigningOut && !status.email.empty();
  view["name"] = text_or_null(status.kind == Kind::SignedIn || (leaving && !status.name.empty()), status.name);
  view["email"] = text_or_null(status.kind == Kind::SignedIn || status.kind == Kind::NeedsSignIn || leaving, status.email);
  view["reason"] = text_or_null(status.kind == Kind::NeedsSignIn, status.reason);
  view["lastError"] = text_or_null(inner.last_error.has_value(), inner.last_error.value_or(""));
  view["address"] = text_or_null(status.kind == Kind::SigningIn && inner.address, inner.address.value_or(""));
  view["direct"] = true;
  view["provider"] = setup ? nlohmann::ordered_json(setup->provider == setup::LoginProvider::Google ? "google" : "microsoft")
                           : nlohmann::ordered_json(nullptr);
  view["setup"] = inner.setup.to_json();
  return view;
}

// The caller must not hold inner_mutex, since it is locked here.
void emit_status(LoginState& state) {
  std::string view;
  {
    std::lock_guard lock(state.inner_mutex);
    view = view_of(state.inner).dump();
  }
  state.host().emit_status(std::move(view));
}

}  // namespace login::status
