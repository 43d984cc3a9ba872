/*
 * Runs whole authorizations against a fake provider and a fake browser, through a bound loopback
 * listener and the platform HTTP client. A flow test binds the listener, generates a pair and lets
 * Flow::run bring back the code or the refusal; a code is then traded at the token endpoint with
 * the listener's redirect address. Two further tests go at the limits of the HTTP client itself.
 */
#include "testing/fakes/identity_provider/fake_browser.h"
#include "testing/fakes/identity_provider/identity_provider.h"
#include "capture/oauth/id_token.h"
#include "capture/oauth/loopback.h"
#include "capture/oauth/pkce.h"
#include "capture/oauth/token.h"

#include <gtest/gtest.h>

#include <chrono>

namespace oauth {
namespace {

using fakes::identity_provider::FakeBrowser;
using fakes::identity_provider::IdentityProvider;

// One whole browser flow against the fake provider, as a sign-in runs it.
struct Flow {
  // Has to stand before config, whose addresses are built from the provider's origin: members are
  // initialised in the order of their declaration.
  IdentityProvider provider;
  FakeBrowser browser;
  token::LoginConfig config{provider.origin() + "/o/oauth2/v2/auth", provider.origin() + "/token", "openid email", {}, {}};
  const token::OAuthClient client{"cid", "secret"};
  std::atomic<bool> cancel{false};

  common::Result<std::string, loopback::WaitError> run(loopback::Loopback& listener, const pkce::Pair& pair) {
    // The listener is already bound, so a redirect that arrives before the wait starts stays in
    // its backlog.
    browser.open(token::auth_url(config, client.id, listener.redirect_uri(), pkce::challenge_for(pair.verifier), pair.state));
    return listener.wait_for_code(pair.state, cancel, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
};

TEST(OAuthFlow, ExchangesTheBrowsersCodeForTokensWithClaims) {
  Flow flow;
  flow.provider.set_claims({{"sub", "s"}, {"iss", "i"}, {"aud", "cid"}, {"exp", 1}, {"email", "ann@acme.com"}});
  auto listener = loopback::Loopback::bind(loopback::sign_in_pages()).value();
  const auto pair = pkce::generate().value();
  const auto code = flow.run(listener, pair).value();

  const auto http = http::platform_client();
  const auto tokens =
      token::exchange_code(*http, flow.config, flow.client, code, pair.verifier, listener.redirect_uri()).value();
  EXPECT_TRUE(tokens.refresh_token);
  const auto claims = id_token::claims_of(tokens.id_token.value()).value();
  EXPECT_EQ(claims.email, "ann@acme.com");
  // The same code cannot be used twice, and a refresh works with the issued refresh token.
  EXPECT_EQ(token::exchange_code(*http, flow.config, flow.client, code, pair.verifier, listener.redirect_uri()).error()
                .kind,
            token::AuthError::Kind::NeedsSignIn);
  EXPECT_TRUE(token::refresh(*http, flow.config, flow.client, *tokens.refresh_token).ok());
  // The first exchange, the refused repeat and the refresh make three.
  EXPECT_EQ(flow.provider.token_requests(), 3);
}

TEST(OAuthFlow, AWrongVerifierIsRefused) {
  Flow flow;
  auto listener = loopback::Loopback::bind(loopback::sign_in_pages()).value();
  const auto pair = pkce::generate().value();
  const auto code = flow.run(listener, pair).value();
  const auto http = http::platform_client();
  // The state is passed as the verifier: it has the same length and alphabet, but its hash does
  // not match the challenge sent with the authorization.
  EXPECT_EQ(token::exchange_code(*http, flow.config, flow.client, code, pair.state, listener.redirect_uri()).error(),
            (token::AuthError{token::AuthError::Kind::NeedsSignIn, "refused by the fake"}));
}

TEST(OAuthFlow, TheBrowserSeesTheFailurePageWhenTheUserRefuses) {
  Flow flow;
  flow.provider.refuse_authorization("access_denied");
  auto listener = loopback::Loopback::bind(loopback::sign_in_pages()).value();
  const auto pair = pkce::generate().value();
  // The refusal has to carry the flow's state; otherwise the listener would answer 404 and wait
  // out its 60 s.
  EXPECT_EQ(flow.run(listener, pair).error().text, "the provider refused: access_denied");
}

TEST(OAuthHttp, RefusesPlainHttpBeyondLoopback) {
  const auto http = http::platform_client();
  http::Request request;
  // The .invalid domain is reserved and does not resolve, so the exact text below shows that the
  // address was refused for its scheme.
  request.url = "http://example.invalid/x";
  const auto answer = http->send(request);
  EXPECT_EQ(answer.error().text, "http: only https addresses are allowed");
}

TEST(OAuthHttp, AnAnswerLargerThanAnyRealOneFailsClearly) {
  IdentityProvider provider;
  const token::LoginConfig config{provider.origin() + "/auth", provider.origin() + "/token", "openid", {}, {}};
  // The padding alone has the size of the limit; the 19 characters of JSON around it push the body
  // over.
  const std::string padding(http::kMaxAnswerBytes, 'a');
  provider.script_token({{200, R"({"access_token":")" + padding + R"("})"}, {200, R"({"access_token":"small"})"}});
  const auto http = http::platform_client();
  EXPECT_EQ(token::refresh(*http, config, {"cid", {}}, "rt").error(),
            (token::AuthError{token::AuthError::Kind::Transient, "token: http: the answer is larger than 16777216 bytes"}));
  // The second scripted answer shows that the same client still works after the failure.
  EXPECT_EQ(token::refresh(*http, config, {"cid", {}}, "rt").value().access_token, "small");
}

}  // namespace
}  // namespace oauth
