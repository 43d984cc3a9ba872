/*
 * Checks the URL building, the request forms, the classification of answers and the bearer GET
 * without touching a network. The operations that send go through a ScriptedClient, which records
 * the request and hands back one fixed outcome, so the tests can compare the method, headers and
 * body exactly. Answers of the token endpoint are mostly fed straight to parse_token_response as a
 * status and a body. Expected strings are written out in full because the order of the fields is
 * part of what is checked.
 */
#include "capture/oauth/token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oauth::token {
namespace {

// Answers one scripted outcome and keeps the request it got.
class ScriptedClient : public http::Client {
 public:
  // The outcome may be a response or a transport failure, so one class serves both kinds of test.
  explicit ScriptedClient(http::Outcome answer) : answer_(std::move(answer)) {}
  http::Outcome send(const http::Request& request) override {
    requests.push_back(request);
    // Returned as a copy, so the same answer serves several sends; the grants test makes four with
    // one client.
    return answer_;
  }
  // Kept in the order of the calls, which is how the tests index them.
  std::vector<http::Request> requests;

 private:
  http::Outcome answer_;
};

http::Response answer(long status, std::string body) {
  http::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// The extra pair's value holds a space and a tilde, so an authorization URL built from it shows
// both escapes: "a b~c" becomes "a+b%7Ec".
LoginConfig config_with(std::string authorize, std::optional<std::string> refresh_scope = std::nullopt) {
  return {std::move(authorize), "https://idp.example/token", "openid email profile", {{"hd", "a b~c"}}, refresh_scope};
}

TEST(OAuthForm, EncodesAsFormsDo) {
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_encode("a b"), "a+b");
  // Form encoding escapes the tilde, although general URL encoding leaves it as it is.
  EXPECT_EQ(form_encode("~"), "%7E");
  EXPECT_EQ(form_encode("http://127.0.0.1:5/?x=1&y"), "http%3A%2F%2F127.0.0.1%3A5%2F%3Fx%3D1%26y");
  // Encoding works on bytes, so the two-byte letter gives two escapes. A literal plus must become
  // %2B, since a bare one would be read back as a space.
  EXPECT_EQ(form_encode("\xC3\xA9+"), "%C3%A9%2B");
}

TEST(OAuthAuthUrl, AppendsThePairsInOrder) {
  EXPECT_EQ(auth_url(config_with("https://idp.example/auth"), "cid", "http://127.0.0.1:51234", "chal", "st"),
            "https://idp.example/auth?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A51234&response_type=code"
            "&scope=openid+email+profile&code_challenge=chal&code_challenge_method=S256&state=st&hd=a+b%7Ec");
  // An endpoint that already has a query is continued with "&"; a second "?" would become part of
  // the value of a.
  EXPECT_TRUE(auth_url(config_with("https://idp.example/auth?a=b"), "cid", "r", "c", "s")
                  .starts_with("https://idp.example/auth?a=b&client_id=cid&"));
}

TEST(OAuthProviderConfig, ServesTheOperationsLikeALoginConfig) {
  // Static because the constexpr provider holds a span over this array, and a constant may only
  // point at static storage.
  static constexpr FixedPair kExtra[] = {{"access_type", "offline"}, {"prompt", "consent"}};
  constexpr ProviderConfig provider{"https://idp.example/auth", "https://idp.example/token", "cal.read", kExtra,
                                    "https://idp.example/revoke"};
  // The provider converts implicitly to an OAuthConfig that lasts until the end of the full
  // expression, long enough for the call.
  EXPECT_EQ(auth_url(provider, "cid", "r", "c", "s"),
            "https://idp.example/auth?client_id=cid&redirect_uri=r&response_type=code&scope=cal.read"
            "&code_challenge=c&code_challenge_method=S256&state=s&access_type=offline&prompt=consent");
  // A fixed configuration never asks for a scope on refresh.
  EXPECT_EQ(refresh_form(provider, {"cid", "sec"}, "rt"),
            (Pairs{{"client_id", "cid"},
                   {"client_secret", "sec"},
                   {"refresh_token", "rt"},
                   {"grant_type", "refresh_token"}}));
}

TEST(OAuthTokenForms, SendTheGrantsAsTheEndpointExpects) {
  // The body only has to parse as a success; this test looks at the requests and ignores the
  // returned tokens.
  ScriptedClient http(answer(200, R"({"access_token":"at"})"));
  const OAuthClient public_client{"cid", std::nullopt};
  const OAuthClient secret_client{"cid", "sec"};
  exchange_code(http, config_with("https://idp.example/auth"), secret_client, "co de", "ver", "http://127.0.0.1:9");
  refresh(http, config_with("https://idp.example/auth"), public_client, "rt");
  // Here the configuration brings the scope, while the next call passes its own and uses a
  // configuration without one.
  refresh(http, config_with("https://idp.example/auth", "s1 s2"), public_client, "rt");
  refresh_for_scope(http, config_with("https://idp.example/auth"), secret_client, "rt", "offline_access x");
  // Fatal on purpose: with fewer requests the indexing below would run past the end of the vector.
  ASSERT_EQ(http.requests.size(), 4u);
  EXPECT_EQ(http.requests[0].method, "POST");
  EXPECT_EQ(http.requests[0].url, "https://idp.example/token");
  EXPECT_EQ(http.requests[0].headers, (http::Headers{{"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(http.requests[0].body,
            "client_id=cid&client_secret=sec&code=co+de&redirect_uri=http%3A%2F%2F127.0.0.1%3A9"
            "&grant_type=authorization_code&code_verifier=ver");
  // Without a secret the client_secret field is left out entirely, not sent empty.
  EXPECT_EQ(http.requests[1].body, "client_id=cid&refresh_token=rt&grant_type=refresh_token");
  EXPECT_EQ(http.requests[2].body, "client_id=cid&refresh_token=rt&grant_type=refresh_token&scope=s1+s2");
  EXPECT_EQ(http.requests[3].body,
            "client_id=cid&client_secret=sec&refresh_token=rt&grant_type=refresh_token&scope=offline_access+x");
}

TEST(OAuthTokenResponse, ClassifiesByTheExactErrorWord) {
  using Kind = AuthError::Kind;
  struct Case {
    std::uint16_t status;
    std::string body;
    AuthError expected;
  };
  // The edge rows: 201 fails even with a token because only 200 counts as success; the word match
  // is case-sensitive, so "Invalid_grant" stays Transient; a numeric error is treated as absent,
  // leaving just "token: 429"; and the trailing space of "no " is trimmed.
  const std::vector<Case> cases = {
      {201, R"({"access_token":"at"})", {Kind::Transient, "token: 201"}},
      {400, R"({"error":"invalid_grant"})", {Kind::NeedsSignIn, ""}},
      {400, R"({"error":"login_required","error_description":"d"})", {Kind::NeedsSignIn, "d"}},
      {400, R"({"error":"consent_required","error_description":"d"})", {Kind::NeedsSignIn, "d"}},
      {400, R"({"error":"interaction_required","error_description":"d"})", {Kind::NeedsSignIn, "d"}},
      {401, R"({"error":"invalid_client","error_description":"bad client secret"})",
       {Kind::ClientRejected, "invalid_client bad client secret"}},
      {400, R"({"error":"deleted_client"})", {Kind::ClientRejected, "deleted_client"}},
      {400, R"({"error":"unauthorized_client","error_description":"no "})",
       {Kind::ClientRejected, "unauthorized_client no"}},
      {400, R"({"error":"Invalid_grant","error_description":"x"})", {Kind::Transient, "token: 400 Invalid_grant x"}},
      {429, R"({"error":5})", {Kind::Transient, "token: 429"}},
      {200, R"({"token":"x"})", {Kind::Transient, "token: 200 without access_token"}},
      {200, R"({"access_token":5})", {Kind::Transient, "token: 200 without access_token"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_token_response(c.status, c.body).error(), c.expected) << c.status << " " << c.body;
  }
  const auto html = parse_token_response(503, "<html>down</html>").error();
  EXPECT_EQ(html.kind, Kind::Transient);
  // Only the start is compared here; the exact reason is pinned by the next test.
  EXPECT_TRUE(html.text.starts_with("token: 503, not json: ")) << html.text;
}

TEST(OAuthTokenResponse, AnUnreadableAnswerIsNeverQuoted) {
  // Answers that may hold a token: cut inside it, or not JSON at all.
  const std::vector<std::pair<std::uint16_t, std::string>> answers = {
      {200, R"({"access_token":"a","refresh_token":"1//SECRET)"},
      {200, R"({"access_token":"a","refresh_token":"1//SECRET"} trailing)"},
      {200, "1//SECRET"},
      {400, R"({"error":"invalid_grant","refresh_token":"1//SECRET")"},
  };
  for (const auto& [status, body] : answers) {
    const auto error = parse_token_response(status, body).error();
    // Comparing the whole error shows that nothing of the body got into the text. The 400 row also
    // shows that a cut body is Transient even though it spells out invalid_grant, since no member
    // is read from a body that fails to parse.
    EXPECT_EQ(error, (AuthError{AuthError::Kind::Transient, "token: " + std::to_string(status) + ", not json: syntax error"}))
        << body;
  }
}

TEST(OAuthTokenResponse, ReadsTokensAndTheirLifetime) {
  // An empty access token and a negative lifetime are passed on unchanged; judging them is left to
  // the caller.
  const auto full =
      parse_token_response(200, R"({"access_token":"","refresh_token":"rt","id_token":"it","expires_in":-5})")
          .value();
  EXPECT_EQ(full, (Tokens{"", "rt", "it", -5}));
  // Each lifetime falls back to 3600: a string, a fraction, null, two numbers written as floats,
  // and 2^64-1, which is an integer but does not fit a signed 64-bit value. The numeric refresh
  // token is likewise read as absent, without failing the answer.
  for (const std::string lifetime : {R"("3600")", "3599.5", "null", "1e30", "1e400", "18446744073709551615"}) {
    const auto tokens =
        parse_token_response(200, R"({"access_token":"a","refresh_token":7,"expires_in":)" + lifetime + "}").value();
    EXPECT_EQ(tokens, (Tokens{"a", std::nullopt, std::nullopt, 3600})) << lifetime;
  }
}

TEST(OAuthPostToken, ReportsAFailedExchangeAsTransient) {
  ScriptedClient http(common::err(http::Failure{"http: Timeout was reached"}));
  // The empty braces give a client without a secret. There is no status to report, so the
  // transport's text follows "token: " directly.
  EXPECT_EQ(refresh(http, config_with("https://idp.example/auth"), {"c", {}}, "rt").error(),
            (AuthError{AuthError::Kind::Transient, "token: http: Timeout was reached"}));
}

TEST(OAuthGetJson, SendsTheBearerAndClassifiesTheAnswer) {
  ScriptedClient ok(answer(200, "{\"items\":[]}"));
  EXPECT_EQ(get_json(ok, "https://api.example/x", "tok").value(), "{\"items\":[]}");
  EXPECT_EQ(ok.requests.at(0).headers, (http::Headers{{"Authorization", "Bearer tok"}}));
  // get_json sets no method itself, so this also pins the default of http::Request.
  EXPECT_EQ(ok.requests.at(0).method, "GET");

  ScriptedClient unauthorized(answer(401, "no"));
  // Only the kind is compared, as this error carries no text.
  EXPECT_EQ(get_json(unauthorized, "u", "t").error().kind, FetchError::Kind::Unauthorized);

  std::string body;
  // The literal is split because "b" is a hex digit and would otherwise be taken into the escape
  // before it.
  for (int i = 0; i < 150; ++i) body += "\xC3\xA9" "b";  // 300 characters, 450 bytes
  ScriptedClient failing(answer(500, body));
  std::string first;
  // 80 rounds of two characters are the 160 that get_json keeps. They take 240 bytes, so a cut
  // counted in bytes would fail here.
  for (int i = 0; i < 80; ++i) first += "\xC3\xA9" "b";
  EXPECT_EQ(get_json(failing, "u", "t").error(), (FetchError{FetchError::Kind::Transient, "500: " + first}));

  ScriptedClient down(common::err(http::Failure{"http: Couldn't connect to server"}));
  // Without a response there is no status, so the text has no number in front.
  EXPECT_EQ(get_json(down, "u", "t").error(),
            (FetchError{FetchError::Kind::Transient, "http: Couldn't connect to server"}));
}

}  // namespace
}  // namespace oauth::token
