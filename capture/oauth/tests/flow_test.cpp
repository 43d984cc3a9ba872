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
  IdentityProvider provider;
  FakeBrowser browser;
  token::LoginConfig config{provider.origin() + "/o/oauth2/v2/auth", provider.origin() + "/token", "openid email", {}, {}};
  const token::OAuthClient client{"cid", "secret"};
  std::atomic<bool> cancel{false};

  std::variant<std::string, loopback::WaitError> run(loopback::Loopback& listener, const pkce::Pair& pair) {
    browser.open(token::auth_url(config, client.id, listener.redirect_uri(), pkce::challenge_for(pair.verifier), pair.state));
    return listener.wait_for_code(pair.state, cancel, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
};

TEST(OAuthFlow, ExchangesTheBrowsersCodeForTokensWithClaims) {
  Flow flow;
  flow.provider.set_claims({{"sub", "s"}, {"iss", "i"}, {"aud", "cid"}, {"exp", 1}, {"email", "ann@acme.com"}});
  auto listener = std::get<loopback::Loopback>(loopback::Loopback::bind(loopback::sign_in_pages()));
  const auto pair = std::get<pkce::Pair>(pkce::generate());
  const auto code = std::get<std::string>(flow.run(listener, pair));

  const auto http = http::platform_client();
  const auto tokens = std::get<token::Tokens>(
      token::exchange_code(*http, flow.config, flow.client, code, pair.verifier, listener.redirect_uri()));
  EXPECT_TRUE(tokens.refresh_token);
  const auto claims = std::get<id_token::IdClaims>(id_token::claims_of(tokens.id_token.value()));
  EXPECT_EQ(claims.email, "ann@acme.com");
  // The same code cannot be used twice, and a refresh works with the issued refresh token.
  EXPECT_EQ(std::get<token::AuthError>(
                token::exchange_code(*http, flow.config, flow.client, code, pair.verifier, listener.redirect_uri()))
                .kind,
            token::AuthError::Kind::NeedsSignIn);
  EXPECT_TRUE(std::holds_alternative<token::Tokens>(token::refresh(*http, flow.config, flow.client, *tokens.refresh_token)));
  EXPECT_EQ(flow.provider.token_requests(), 3);
}

TEST(OAuthFlow, AWrongVerifierIsRefused) {
  Flow flow;
  auto listener = std::get<loopback::Loopback>(loopback::Loopback::bind(loopback::sign_in_pages()));
  const auto pair = std::get<pkce::Pair>(pkce::generate());
  const auto code = std::get<std::string>(flow.run(listener, pair));
  const auto http = http::platform_client();
  EXPECT_EQ(std::get<token::AuthError>(
                token::exchange_code(*http, flow.config, flow.client, code, pair.state, listener.redirect_uri())),
            (token::AuthError{token::AuthError::Kind::NeedsSignIn, "refused by the fake"}));
}

TEST(OAuthFlow, TheBrowserSeesTheFailurePageWhenTheUserRefuses) {
  Flow flow;
  flow.provider.refuse_authorization("access_denied");
  auto listener = std::get<loopback::Loopback>(loopback::Loopback::bind(loopback::sign_in_pages()));
  const auto pair = std::get<pkce::Pair>(pkce::generate());
  EXPECT_EQ(std::get<loopback::WaitError>(flow.run(listener, pair)).text, "the provider refused: access_denied");
}

TEST(OAuthHttp, RefusesPlainHttpBeyondLoopback) {
  const auto http = http::platform_client();
  http::Request request;
  request.url = "http://example.invalid/x";
  const auto answer = http->send(request);
  EXPECT_EQ(std::get<http::Failure>(answer).text, "http: only https addresses are allowed");
}

}  // namespace
}  // namespace oauth
