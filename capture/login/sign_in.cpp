#include "capture/login/sign_in.h"

#include "capture/login/state.h"
#include "capture/login/view.h"
#include "capture/microsoft/sign_in.h"
#include "capture/oauth/id_token.h"
#include "capture/oauth/loopback.h"
#include "capture/oauth/pkce.h"

#include <chrono>

namespace login::sign_in {
namespace {

std::string provider_name(setup::LoginProvider provider) {
  return provider == setup::LoginProvider::Google ? "Google" : "Microsoft";
}

std::string one_line(setup::LoginProvider provider, const std::string& text) {
  return provider == setup::LoginProvider::Microsoft ? microsoft::first_sentence(text) : text;
}

// "<lead>: <line>", or the lead alone when the line is empty.
std::string with_line(std::string lead, const std::string& line) { return line.empty() ? lead : lead + ": " + line; }

}  // namespace

std::string sent_no(setup::LoginProvider provider, const std::string& what) {
  return provider_name(provider) + " sent no " + what;
}

gate::SignInResult run_sign_in(LoginState& state, const setup::LoginSetup& setup) {
  auto bound = oauth::loopback::Loopback::bind(oauth::loopback::sign_in_pages());
  if (auto* error = std::get_if<oauth::loopback::BindError>(&bound)) return error->text;
  auto& listener = std::get<oauth::loopback::Loopback>(bound);
  const auto redirect = listener.redirect_uri();

  auto generated = oauth::pkce::generate();
  if (auto* error = std::get_if<oauth::pkce::RandomError>(&generated)) return error->text;
  const auto& pair = std::get<oauth::pkce::Pair>(generated);
  const auto url = oauth::token::auth_url(setup.config, setup.client.id, redirect,
                                          oauth::pkce::challenge_for(pair.verifier), pair.state);
  if (auto error = state.host().open_browser(url)) return "browser: " + *error;

  auto code = listener.wait_for_code(pair.state, state.cancel, std::chrono::steady_clock::now() + std::chrono::seconds(300));
  if (auto* error = std::get_if<oauth::loopback::WaitError>(&code)) return error->text;

  const auto http = state.host().http();
  auto tokens = oauth::token::exchange_code(*http, setup.config, setup.client, std::get<std::string>(code),
                                            pair.verifier, redirect);
  if (auto* error = std::get_if<oauth::token::AuthError>(&tokens)) {
    switch (error->kind) {
      case oauth::token::AuthError::Kind::NeedsSignIn:
        return with_line(provider_name(setup.provider) + " refused the code", one_line(setup.provider, error->text));
      case oauth::token::AuthError::Kind::ClientRejected:
        return with_line("the OAuth client was rejected", one_line(setup.provider, error->text));
      case oauth::token::AuthError::Kind::Transient:
        return error->text;
    }
  }
  const auto& answer = std::get<oauth::token::Tokens>(tokens);
  if (!answer.refresh_token) return sent_no(setup.provider, "refresh token");
  if (!answer.id_token) return sent_no(setup.provider, "ID token");
  auto claims = oauth::id_token::claims_of(*answer.id_token);
  if (auto* error = std::get_if<oauth::id_token::ClaimsError>(&claims)) return error->text;
  auto identity = setup.accept(std::get<oauth::id_token::IdClaims>(claims));
  if (auto* refusal = std::get_if<setup::Refusal>(&identity)) return refusal->reason;
  const auto& who = std::get<setup::Identity>(identity);
  return gate::Signed{who.name, who.email, *answer.refresh_token};
}

void finish_sign_in(LoginState& state, setup::LoginProvider provider, gate::SignInResult result) {
  const bool saved = gate::persist_sign_in(state, provider, std::move(result));
  status::emit_status(state);
  if (saved) state.host().show_main();
}

}  // namespace login::sign_in
