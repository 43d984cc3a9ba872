#pragma once

#include "capture/oauth/http.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The OAuth 2.0 client of the authorization-code flow with PKCE: the authorization URL, the token
// endpoint (code exchange and refresh) with its classified errors, and bearer GETs. Every operation
// is a plain function; the network ones block their thread (run them off the main thread).
namespace oauth::token {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A registered OAuth client. The secret, when present, is never empty.
struct OAuthClient {
  std::string id;
  std::optional<std::string> secret;
  bool operator==(const OAuthClient&) const = default;
};

// How to sign in with one provider, built at run time (the sign-in's providers, the pairing).
struct LoginConfig {
  std::string authorize_url;
  std::string token_url;
  std::string scope;                         // scopes separated by single spaces
  Pairs extra_pairs;                         // appended to the authorization URL in order
  std::optional<std::string> refresh_scope;  // sent as "scope" with every plain refresh
  bool operator==(const LoginConfig&) const = default;
};

using FixedPair = std::pair<std::string_view, std::string_view>;

// A provider's configuration as fixed texts compiled into the program; it has no refresh scope.
// The revocation endpoint is declared with it but nothing calls it.
struct ProviderConfig {
  std::string_view authorize_url;
  std::string_view token_url;
  std::string_view scope;
  std::span<const FixedPair> extra_pairs;
  std::string_view revoke_url;
};

// What the operations below read of either configuration. It views the configuration it was made
// from, so it lives no longer than that.
class OAuthConfig {
 public:
  OAuthConfig(const LoginConfig& config);
  OAuthConfig(const ProviderConfig& config);

  std::string_view authorize_url() const { return authorize_url_; }
  std::string_view token_url() const { return token_url_; }
  std::string_view scope() const { return scope_; }
  const std::vector<FixedPair>& extra_pairs() const { return extra_pairs_; }
  std::optional<std::string_view> refresh_scope() const { return refresh_scope_; }

 private:
  std::string_view authorize_url_;
  std::string_view token_url_;
  std::string_view scope_;
  std::vector<FixedPair> extra_pairs_;
  std::optional<std::string_view> refresh_scope_;
};

// A successful token-endpoint answer.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::int64_t expires_in = 3600;
  bool operator==(const Tokens&) const = default;
};

struct AuthError {
  enum class Kind {
    NeedsSignIn,     // the grant is dead: `text` is the error_description (maybe empty)
    ClientRejected,  // the OAuth client was refused: "<error> <error_description>"
    Transient,       // anything else: "token: …"
  };
  Kind kind = Kind::Transient;
  std::string text;
  bool operator==(const AuthError&) const = default;
};

struct FetchError {
  enum class Kind { Unauthorized, Transient };
  Kind kind = Kind::Transient;
  std::string text;  // Transient only
  bool operator==(const FetchError&) const = default;
};

using TokenOutcome = common::Result<Tokens, AuthError>;

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+", every
// other byte "%XX" with upper-case hex.
std::string form_encode(std::string_view text);
std::string form_body(const Pairs& pairs);

// The authorization endpoint with client_id, redirect_uri, response_type, scope, code_challenge,
// code_challenge_method, state and then the configuration's extra pairs appended to its query.
std::string auth_url(const OAuthConfig& config, std::string_view client_id, std::string_view redirect_uri,
                     std::string_view challenge, std::string_view state);

// "client_id", "client_secret" (only with a secret), then the given pairs.
Pairs token_form(const OAuthClient& client, const Pairs& pairs);
Pairs refresh_form(const OAuthConfig& config, const OAuthClient& client, std::string_view refresh_token);

TokenOutcome exchange_code(http::Client& http, const OAuthConfig& config, const OAuthClient& client,
                           std::string_view code, std::string_view verifier, std::string_view redirect_uri);
TokenOutcome refresh(http::Client& http, const OAuthConfig& config, const OAuthClient& client,
                     std::string_view refresh_token);
TokenOutcome refresh_for_scope(http::Client& http, const OAuthConfig& config, const OAuthClient& client,
                               std::string_view refresh_token, std::string_view scope);
// One POST of the form to the token endpoint and the parse of its answer.
TokenOutcome post_token(http::Client& http, const OAuthConfig& config, const Pairs& form);
TokenOutcome parse_token_response(std::uint16_t status, std::string_view body);

// GET with "Authorization: Bearer <token>": the body of a 200 answer.
common::Result<std::string, FetchError> get_json(http::Client& http, const std::string& url, std::string_view bearer);

}  // namespace oauth::token
