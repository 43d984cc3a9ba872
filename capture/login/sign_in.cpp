/*
 * Runs one browser sign-in and hands its result on. run_sign_in waits on a loopback listener for
 * the provider's redirect, trades the code for tokens and checks the ID token against the setup; a
 * step that fails ends the run with its text. It saves nothing itself: finish_sign_in passes the
 * result, good or bad, to the gate, which saves and records it, and then sends the status.
 */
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

// No program could open the browser: the page's address is shown for the user to open by hand,
// and the sign-in waits for the browser all the same.
void show_address(LoginState& state, const std::string& url) {
  {
    // The lock covers the write alone and is released before the status goes out.
    std::lock_guard lock(state.inner_mutex);
    state.inner.address = url;
  }
  status::emit_status(state);
}

}  // namespace

std::string sent_no(setup::LoginProvider provider, const std::string& what) {
  return provider_name(provider) + " sent no " + what;
}

gate::SignInResult run_sign_in(LoginState& state, const setup::LoginSetup& setup) {
  // Listening comes first, since the redirect address is taken from the bound listener and must be
  // the same in the page's address and in the code exchange.
  auto bound = oauth::loopback::Loopback::bind(oauth::loopback::sign_in_pages());
  if (!bound) return common::err(bound.error().text);
  auto& listener = *bound;
  const auto redirect = listener.redirect_uri();

  const auto generated = oauth::pkce::generate();
  if (!generated) return common::err(generated.error().text);
  const auto& pair = *generated;
  // Only the challenge derived from the verifier goes into the address; the verifier itself is
  // held back for the exchange, where it proves that both requests come from the same run.
  const auto url = oauth::token::auth_url(setup.config, setup.client.id, redirect,
                                          oauth::pkce::challenge_for(pair.verifier), pair.state);
  const auto open = [&state, &url](const std::atomic<bool>& ended) {
    if (state.host().open_browser(url, ended)) show_address(state, url);
  };
  // The wait ends at the latest 300 seconds from now, on the steady clock, so changing the system
  // time neither shortens nor extends it.
  auto code = listener.open_and_wait(open, pair.state, state.cancel,
                                     std::chrono::steady_clock::now() + std::chrono::seconds(300));
  if (!code) return common::err(code.error().text);

  const auto http = state.host().http();
  auto tokens = oauth::token::exchange_code(*http, setup.config, setup.client, *code,
                                            pair.verifier, redirect);
  if (!tokens) {
    const auto& error = tokens.error();
    switch (error.kind) {
      case oauth::token::AuthError::Kind::NeedsSignIn:
        return common::err(
            with_line(provider_name(setup.provider) + " refused the code", one_line(setup.provider, error.text)));
      case oauth::token::AuthError::Kind::ClientRejected:
        return common::err(with_line("the OAuth client was rejected", one_line(setup.provider, error.text)));
      case oauth::token::AuthError::Kind::Transient:
        return common::err(error.text);
    }
  }
  const auto& answer = *tokens;
  // Both tokens are needed: the refresh token is what gets saved, and the ID token tells who
  // signed in.
  if (!answer.refresh_token) return common::err(sent_no(setup.provider, "refresh token"));
  if (!answer.id_token) return common::err(sent_no(setup.provider, "ID token"));
  const auto claims = oauth::id_token::claims_of(*answer.id_token);
  if (!claims) return common::err(claims.error().text);
  const auto identity = setup.accept(*claims);
  if (!identity) return common::err(identity.error().reason);
  const auto& who = *identity;
  return gate::Signed{who.name, who.email, *answer.refresh_token};
}

void finish_sign_in(LoginState& state, setup::LoginProvider provider, gate::SignInResult result) {
  // A failed result goes through here too, so that the record shows it. The status follows that
  // change, and the main window comes forward only when the sign-in was saved.
  const bool saved = gate::persist_sign_in(state, provider, std::move(result));
  status::emit_status(state);
  if (saved) state.host().show_main();
}

}  // namespace login::sign_in
